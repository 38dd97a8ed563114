/*
 * Splits SDP text into session lines and media sections, starting a new section at each "m=" line,
 * and lets callers read or rewrite single attribute lines in place before joining the text back
 * together. Lines are kept in their order, apart from empty lines, which parsing drops. Every
 * Section accessor scans its lines from the top, so the first matching line wins.
 */
#include "rtc/Sdp.h"

namespace parlora::media {
namespace {
const QStringList kDirections{QStringLiteral("sendrecv"), QStringLiteral("sendonly"), QStringLiteral("recvonly"),
                              QStringLiteral("inactive")};
}

SdpText SdpText::parse(const QString& sdp) {
    SdpText out;
    // CRLF is turned into LF before splitting, so CRLF and bare-LF input parse the same. The empty
    // piece after the final line break is skipped below and never becomes a line.
    const QStringList lines = QString(sdp).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        // Lines that come before the first "m=" line belong to the session part.
        if (line.startsWith(QLatin1String("m=")))
            out.sections.append(Section{{line}});
        else if (out.sections.isEmpty())
            out.session.append(line);
        else
            out.sections.last().lines.append(line);
    }
    return out;
}

QString SdpText::toString() const {
    QStringList all = session;
    for (const Section& s : sections)
        all += s.lines;
    // Every line gets CRLF, the last one included, as SDP requires.
    return all.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}

SdpText::Section* SdpText::byMid(const QString& mid) {
    const int i = indexOfMid(mid);
    // The pointer goes into `sections` and stops being valid once that list is changed.
    return i < 0 ? nullptr : &sections[i];
}

int SdpText::indexOfMid(const QString& mid) const {
    for (int i = 0; i < sections.size(); ++i)
        if (sections[i].mid() == mid)
            return i;
    return -1;
}

QString SdpText::Section::attribute(const QString& key) const {
    const QString prefix = QStringLiteral("a=") + key + QLatin1Char(':');
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            return l.mid(prefix.size());
    return {};
}

int extmapId(const SdpText::Section& section, const QString& uri) {
    for (const QString& l : section.lines) {
        if (!l.startsWith(QLatin1String("a=extmap:")))
            continue;
        // mid(9) skips "a=extmap:". For example, "a=extmap:3/sendonly urn:x" gives ["3/sendonly",
        // "urn:x"], and the section() call cuts "3/sendonly" down to 3.
        const QStringList parts = l.mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() >= 2 && parts[1] == uri)
            return parts[0].section(QLatin1Char('/'), 0, 0).toInt();
    }
    return 0;
}

QString SdpText::Section::mid() const { return attribute(QStringLiteral("mid")); }

QString SdpText::Section::kind() const {
    const QString m = lines.value(0);
    // Takes the text between "m=" and the first space, so "m=video 9 UDP/TLS/RTP/SAVPF 96" gives
    // "video".
    return m.mid(2, m.indexOf(QLatin1Char(' ')) - 2);
}

QString SdpText::Section::direction() const {
    for (const QString& l : lines)
        for (const QString& d : kDirections)
            if (l == QLatin1String("a=") + d)
                return d;
    return QStringLiteral("sendrecv");
}

// Only the first direction line is rewritten. A section that has none gets one appended at its
// end.
void SdpText::Section::setDirection(const QString& dir) {
    for (QString& l : lines)
        for (const QString& d : kDirections)
            if (l == QLatin1String("a=") + d) {
                l = QStringLiteral("a=") + dir;
                return;
            }
    lines.append(QStringLiteral("a=") + dir);
}

QString SdpText::Section::msid() const {
    const QString media = attribute(QStringLiteral("msid"));
    if (!media.isEmpty())
        return media;
    // Fallback for ssrc-level lines such as "a=ssrc:N msid:S T": returns whatever follows "
    // msid:".
    for (const QString& l : lines) {
        if (!l.startsWith(QLatin1String("a=ssrc:")))
            continue;
        const int at = l.indexOf(QLatin1String(" msid:"));
        if (at > 0)
            return l.mid(at + 6);
    }
    return {};
}

void SdpText::Section::setMsid(const QString& stream, const QString& track) {
    const QString value = stream + QLatin1Char(' ') + track;
    bool media = false;
    for (QString& l : lines) {
        if (l.startsWith(QLatin1String("a=msid:"))) {
            l = QStringLiteral("a=msid:") + value;
            media = true;
        } else if (l.startsWith(QLatin1String("a=ssrc:"))) {
            // Only ssrc lines that carry an msid are rewritten, and their "a=ssrc:N" prefix is
            // kept. cname lines stay as they are.
            const int at = l.indexOf(QLatin1String(" msid:"));
            if (at > 0)
                l = l.left(at) + QStringLiteral(" msid:") + value;
        }
    }
    if (!media) {
        // Before the first ssrc line, where browsers put it.
        int at = lines.size();
        for (int i = 1; i < lines.size(); ++i)
            if (lines[i].startsWith(QLatin1String("a=ssrc"))) {
                at = i;
                break;
            }
        lines.insert(at, QStringLiteral("a=msid:") + value);
    }
}

void SdpText::Section::ensureSsrc(quint32 ssrc, const QString& cname) {
    // Any existing ssrc line leaves the section unchanged, even one for a different ssrc.
    for (const QString& l : lines)
        if (l.startsWith(QLatin1String("a=ssrc:")))
            return;
    const QString id = QString::number(ssrc);
    lines.append(QStringLiteral("a=ssrc:%1 cname:%2").arg(id, cname));
    // The ssrc msid line is only added when a media-level msid already exists, so call setMsid
    // before ensureSsrc to get both lines.
    const QString msid = attribute(QStringLiteral("msid"));
    if (!msid.isEmpty())
        lines.append(QStringLiteral("a=ssrc:%1 msid:%2").arg(id, msid));
}

} // namespace parlora::media
