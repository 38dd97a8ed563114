// Cost of the record layer on the two largest bodies the client reads often: a page of 50
// channel messages and a member directory page of 1,000 members. Each is measured from bytes
// to records and back, and for the record layer alone (JSON object to records and back).
// Items are messages or members.
#include "records/Community.h"
#include "records/Message.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <benchmark/benchmark.h>
#include <type_traits>

using namespace parlora;

namespace {

// Returns an ISO timestamp with milliseconds, offset by minute minutes from a fixed start.
// Negative minutes go earlier, as the member join times do.
QString at(int minute) {
    return QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC).addSecs(minute * 60).toString(Qt::ISODateWithMs);
}

// Builds an id with a fixed prefix and the number zero-padded to twelve digits in the last group.
// For example, 42 ends in 000000000042.
QString uuid(int n) { return QStringLiteral("0f8fad5b-d9cb-469f-a165-%1").arg(n, 12, 10, QLatin1Char('0')); }

// Optional parts depend on i so a page mixes shapes: i % 2 adds an avatar, i % 5 == 0 an edit, i %
// 3 == 0 a reply, i % 4 == 0 two attachments, and i % 6 == 0 a link preview. The content text is
// repeated one to three times.
Message message(int i) {
    Message m;
    m.id = QStringLiteral("msg-%1").arg(i);
    m.channelId = QStringLiteral("chan-general");
    m.authorId = uuid(i % 7);
    m.authorUsername = QStringLiteral("user%1").arg(i % 7);
    m.authorDisplayName = QStringLiteral("User Number %1").arg(i % 7);
    if (i % 2)
        m.authorAvatarUrl = QStringLiteral("https://cdn.example.org/avatars/%1.webp").arg(m.authorId);
    m.content = QStringLiteral("Message %1: have a look at this before the meeting, <@%2> — notes and the draft are "
                               "attached, and the link below has the background. ")
                    .arg(i)
                    .arg(uuid((i + 1) % 7))
                    .repeated(1 + i % 3);
    m.createdAt = at(i);
    if (i % 5 == 0)
        m.editedAt = at(i + 2);
    if (i % 3 == 0)
        m.replyTo = MessageReference{uuid((i + 3) % 7), QStringLiteral("User Number %1").arg((i + 3) % 7),
                                     QString(), QStringLiteral("the earlier message that is being answered"), false};
    if (i % 4 == 0)
        m.attachments = {{QStringLiteral("att-%1-a").arg(i), QStringLiteral("screenshot.png"), QStringLiteral("image/png"),
                          482133, QStringLiteral("https://files.example.org/att/%1/screenshot.png").arg(i), true},
                         {QStringLiteral("att-%1-b").arg(i), QStringLiteral("notes.pdf"), QStringLiteral("application/pdf"),
                          90211, QStringLiteral("https://files.example.org/att/%1/notes.pdf").arg(i), false}};
    // Every message gets one unicode reaction; even messages also get a custom emoji reaction with
    // its image.
    m.reactions = {{QStringLiteral("👍"), QStringLiteral("unicode"), QStringLiteral("👍"), std::nullopt, 3 + i % 4, i % 2 == 0}};
    if (i % 2 == 0)
        m.reactions.append({QStringLiteral("emoji-9"), QStringLiteral("custom"), QString(),
                            CustomEmoji{QStringLiteral("emoji-9"), QStringLiteral("party"),
                                        QStringLiteral("https://cdn.example.org/emoji/emoji-9.png")},
                            1, false});
    if (i % 6 == 0)
        m.linkPreview = LinkPreview{QStringLiteral("https://news.example.org/articles/%1").arg(i), QStringLiteral("Example News"),
                                    QStringLiteral("A headline long enough to wrap in the card"),
                                    QStringLiteral("The first sentences of the article as the site describes it."),
                                    QStringLiteral("https://news.example.org/images/%1.jpg").arg(i)};
    return m;
}

// Member fields vary with i: a nickname every fourth member, an avatar unless i % 3 is 0, a status
// cycling over four values, and i % 4 role ids. Every 97th member is a bot, every 31st is muted
// and every 53rd is timed out. Join times step back 90 minutes per index.
ServerMember member(int i) {
    ServerMember m;
    m.userId = uuid(i);
    m.username = QStringLiteral("member%1").arg(i);
    m.displayName = QStringLiteral("Member %1").arg(i);
    if (i % 4 == 0)
        m.nickname = QStringLiteral("Nick %1").arg(i);
    if (i % 3)
        m.avatarUrl = QStringLiteral("https://cdn.example.org/avatars/%1.webp").arg(m.userId);
    static const char* statuses[] = {"online", "idle", "dnd", "offline"};
    m.status = QString::fromLatin1(statuses[i % 4]);
    for (int r = 0; r < i % 4; ++r)
        m.roleIds << uuid(100000 + r);
    m.isBot = i % 97 == 0;
    m.isMuted = i % 31 == 0;
    if (i % 53 == 0)
        m.timedOutUntil = at(600);
    m.joinedAt = at(-i * 90);
    return m;
}

// Serialises the page through the record layer's own toJson, so the timed parse reads a shape it
// can accept. oldestId is the first message's id.
QByteArray messagePageBytes() {
    MessagePage page;
    for (int i = 0; i < 50; ++i)
        page.messages << message(i);
    page.hasMore = true;
    page.oldestId = page.messages.first().id;
    return QJsonDocument(page.toJson()).toJson(QJsonDocument::Compact);
}

QByteArray memberPageBytes() {
    MemberDirectoryPage page;
    for (int i = 0; i < 1000; ++i)
        page.members << member(i);
    page.nextCursor = QStringLiteral("cursor-1000");
    return QJsonDocument(page.toJson()).toJson(QJsonDocument::Compact);
}

template <typename Page>
qsizetype itemCount(const Page& page) {
    // if constexpr picks the right field at compile time, so each instantiation touches only the
    // member its page type has.
    if constexpr (std::is_same_v<Page, MessagePage>)
        return page.messages.size();
    else
        return page.members.size();
}

// Times parsing JSON text plus building records. The item count comes from the last page built,
// and the bytes processed come from the fixture size.
template <typename Page>
void parseBytes(benchmark::State& state, const QByteArray& bytes) {
    qsizetype items = 0;
    for (auto _ : state) {
        const Page page = Page::fromJson(QJsonDocument::fromJson(bytes).object());
        items = itemCount(page);
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations() * items);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The page is built once before the loop, so only record-to-object conversion and compact
// serialisation are timed.
template <typename Page>
void writeBytes(benchmark::State& state, const QByteArray& bytes) {
    const Page page = Page::fromJson(QJsonDocument::fromJson(bytes).object());
    for (auto _ : state) {
        const QByteArray out = QJsonDocument(page.toJson()).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * itemCount(page));
}

// The JSON text is parsed once before the loop, so only the record layer's fromJson is timed.
template <typename Page>
void readObject(benchmark::State& state, const QByteArray& bytes) {
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    qsizetype items = 0;
    for (auto _ : state) {
        const Page page = Page::fromJson(object);
        items = itemCount(page);
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations() * items);
}

template <typename Page>
void writeObject(benchmark::State& state, const QByteArray& bytes) {
    const Page page = Page::fromJson(QJsonDocument::fromJson(bytes).object());
    for (auto _ : state) {
        const QJsonObject out = page.toJson();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * itemCount(page));
}

// The fixture is built on first use and then shared by every message benchmark and the check in
// main.
const QByteArray& messages() {
    static const QByteArray bytes = messagePageBytes();
    return bytes;
}

const QByteArray& members() {
    static const QByteArray bytes = memberPageBytes();
    return bytes;
}

} // namespace

static void BM_MessagePage_ParseBytes(benchmark::State& s) { parseBytes<MessagePage>(s, messages()); }
static void BM_MessagePage_WriteBytes(benchmark::State& s) { writeBytes<MessagePage>(s, messages()); }
static void BM_MessagePage_FromObject(benchmark::State& s) { readObject<MessagePage>(s, messages()); }
static void BM_MessagePage_ToObject(benchmark::State& s) { writeObject<MessagePage>(s, messages()); }
static void BM_MemberPage_ParseBytes(benchmark::State& s) { parseBytes<MemberDirectoryPage>(s, members()); }
static void BM_MemberPage_WriteBytes(benchmark::State& s) { writeBytes<MemberDirectoryPage>(s, members()); }
static void BM_MemberPage_FromObject(benchmark::State& s) { readObject<MemberDirectoryPage>(s, members()); }
static void BM_MemberPage_ToObject(benchmark::State& s) { writeObject<MemberDirectoryPage>(s, members()); }
BENCHMARK(BM_MessagePage_ParseBytes);
BENCHMARK(BM_MessagePage_WriteBytes);
BENCHMARK(BM_MessagePage_FromObject);
BENCHMARK(BM_MessagePage_ToObject);
BENCHMARK(BM_MemberPage_ParseBytes);
BENCHMARK(BM_MemberPage_WriteBytes);
BENCHMARK(BM_MemberPage_FromObject);
BENCHMARK(BM_MemberPage_ToObject);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // A fixture that lost its content would make every figure meaningless.
    if (MessagePage::fromJson(QJsonDocument::fromJson(messages()).object()).messages.size() != 50 ||
        MemberDirectoryPage::fromJson(QJsonDocument::fromJson(members()).object()).members.size() != 1000)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
