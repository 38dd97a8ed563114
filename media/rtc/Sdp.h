#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace parlora::media {

// An SDP as text split into its session part and media sections, for the few edits the
// transport makes to what it sends and applies (directions, msid lines). Line order is kept.
class SdpText {
public:
    struct Section {
        QStringList lines; // the "m=" line first
        QString mid() const;
        QString kind() const;      // audio, video, application
        QString direction() const; // sendrecv, sendonly, recvonly, inactive (sendrecv when absent)
        void setDirection(const QString& dir);
        // Media-level msid "stream track", else the first ssrc-level msid.
        QString msid() const;
        // Sets the media-level msid and rewrites ssrc-level msid lines to the same value.
        void setMsid(const QString& stream, const QString& track);
        // Adds ssrc lines (cname and msid) for `ssrc` when the section declares none.
        void ensureSsrc(quint32 ssrc, const QString& cname);
        QString attribute(const QString& key) const; // value of the first "a=key:value"
    };

    static SdpText parse(const QString& sdp);
    QString toString() const;

    QStringList session;
    QList<Section> sections;
    Section* byMid(const QString& mid);
    int indexOfMid(const QString& mid) const;
};

// The id a section gives a header extension ("a=extmap:ID[/direction] URI"), 0 when absent.
int extmapId(const SdpText::Section& section, const QString& uri);

} // namespace parlora::media
