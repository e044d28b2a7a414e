// Small rules of the model, each alone: error kinds, reconnect delays, the send queue file and
// the row-by-row list models.
#include "ConversationListModel.h"
#include "ErrorKinds.h"
#include "MessageListModel.h"
#include "QueuedMessage.h"
#include "ReconnectPolicy.h"

#include "client/GMClientError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <climits>

namespace palomet {
namespace {

// The parameter is taken by value and stored under its own static type, so the functions under
// test can still tell the error classes apart when they rethrow the pointer.
template <typename E> std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// Three sources count as expiry: the client's own "not logged in", an HTTP status of 401 or 403,
// and a transport error whose Qt code is AuthenticationRequiredError. In the last case the kind is
// `unknown`, so the Qt code must decide. Other statuses, an invalid response, being offline and a
// null pointer must leave the session alone.
TEST(ErrorKindsTest, OnlyTheThreeExpiryErrorsMeanAnExpiredSession)
{
    const std::pair<std::exception_ptr, bool> table[] = {
        {error(GMClientError::notLoggedIn()), true},
        {error(GMClientError::backgroundPollingExitedUncleanly()), false},
        {error(GMHTTPError::httpError(401, QByteArray("body"))), true},
        {error(GMHTTPError::httpError(403, std::nullopt)), true},
        {error(GMHTTPError::httpError(500, std::nullopt)), false},
        {error(GMHTTPError::httpError(404, std::nullopt)), false},
        {error(GMHTTPError::invalidResponse()), false},
        {error(GMTransportError(GMTransportError::Kind::unknown,
                                QNetworkReply::AuthenticationRequiredError)),
         true},
        {error(GMTransportError(GMTransportError::Kind::notConnectedToInternet,
                                QNetworkReply::HostNotFoundError)),
         false},
        {error(std::runtime_error("HTTP error: 401")), false}, // the kind decides, not the text
        {nullptr, false},
    };
    // The index is printed because an exception_ptr has no readable form of its own in a failure
    // message.
    for (std::size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(isSessionExpiredError(table[i].first), table[i].second) << "case " << i;
    EXPECT_EQ(describeError(error(GMHTTPError::httpError(500, std::nullopt))),
              QStringLiteral("HTTP error: 500"));
    // An int is not a std::exception and has no what(), so the fixed fallback text is expected.
    EXPECT_EQ(describeError(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
}

// Every one of Qt's network errors has its kind; a new Qt error would show here as "other".
TEST(ErrorKindsTest, QtNetworkErrorsMapToOfflineOrAuthenticationRequired)
{
    using E = QNetworkReply;
    // Besides plain connection failures, this group holds the timeouts, a failed TLS handshake and
    // the cases where the proxy cannot be reached.
    const E::NetworkError offline[] = {
        E::ConnectionRefusedError,      E::RemoteHostClosedError,
        E::HostNotFoundError,           E::TimeoutError,
        E::SslHandshakeFailedError,     E::TemporaryNetworkFailureError,
        E::NetworkSessionFailedError,   E::BackgroundRequestNotAllowedError,
        E::ProxyConnectionRefusedError, E::ProxyConnectionClosedError,
        E::ProxyNotFoundError,          E::ProxyTimeoutError,
        E::UnknownNetworkError,
    };
    // ProxyAuthenticationRequiredError belongs here: a proxy asking for credentials must not be
    // taken for the service asking for them, which has a kind of its own below. NoError and a
    // cancelled operation are not signs of being offline either.
    const E::NetworkError other[] = {
        E::NoError,
        E::OperationCanceledError,
        E::TooManyRedirectsError,
        E::InsecureRedirectError,
        E::ProxyAuthenticationRequiredError,
        E::UnknownProxyError,
        E::ContentAccessDenied,
        E::ContentOperationNotPermittedError,
        E::ContentNotFoundError,
        E::ContentReSendError,
        E::ContentConflictError,
        E::ContentGoneError,
        E::UnknownContentError,
        E::ProtocolUnknownError,
        E::ProtocolInvalidOperationError,
        E::ProtocolFailure,
        E::InternalServerError,
        E::OperationNotImplementedError,
        E::ServiceUnavailableError,
        E::UnknownServerError,
    };
    for (const auto code : offline)
        EXPECT_EQ(networkErrorKind(code), NetworkErrorKind::offline) << code;
    for (const auto code : other)
        EXPECT_EQ(networkErrorKind(code), NetworkErrorKind::other) << code;
    EXPECT_EQ(networkErrorKind(E::AuthenticationRequiredError),
              NetworkErrorKind::authenticationRequired);

    // Through the transport error, whatever kind the library gave it; nothing for other errors.
    EXPECT_EQ(transportErrorKind(error(GMTransportError::fromReply(E::HostNotFoundError))),
              NetworkErrorKind::offline);
    // The library's kind says `unknown`, yet the result is offline, because the Qt code carried
    // inside the error is what gets classified.
    EXPECT_EQ(transportErrorKind(error(GMTransportError(GMTransportError::Kind::unknown,
                                                        E::BackgroundRequestNotAllowedError))),
              NetworkErrorKind::offline);
    // An empty optional means "not a transport error", which differs from NetworkErrorKind::other:
    // a 503 shows that a server did answer.
    EXPECT_EQ(transportErrorKind(error(GMHTTPError::httpError(503, std::nullopt))), std::nullopt);
    EXPECT_EQ(transportErrorKind(nullptr), std::nullopt);
}

// The expected values follow base * 2^(attempt - 1), with the doubling stopped after attempt 7 and
// the result held to 90 s. Jitter then adds at most a quarter of the delay, and never more than
// 1.2 s. For attempt 2 and base 1 that gives 2 to 2.5 s; for attempt 6 it gives 32 to 33.2 s,
// since a quarter of 32 would be 8.
TEST(ReconnectPolicyTest, DelaysDoubleToTheirCapWithBoundedJitter)
{
    struct Case
    {
        // Counted from 1; zero and negative values are treated like the first attempt.
        int attempt;
        double base;
        double low;  // no jitter
        double high; // the most jitter
    };
    // INT_MAX gives the same delay as attempt 7, so the exponent has to be bounded before the
    // power is taken. With base 2, attempt 7 would reach 128 s and is cut to 90 s, while with base
    // 0.7 it stays at 0.7 * 64 = 44.8 s.
    const Case table[] = {
        {-1, 1.0, 1.0, 1.25},       {0, 1.0, 1.0, 1.25},  {1, 1.0, 1.0, 1.25},
        {2, 1.0, 2.0, 2.5},         {6, 1.0, 32.0, 33.2}, {7, 1.0, 64.0, 65.2},
        {INT_MAX, 1.0, 64.0, 65.2}, {1, 0.7, 0.7, 0.875}, {7, 0.7, 44.8, 46.0},
        {50, 0.7, 44.8, 46.0},      {7, 2.0, 90.0, 91.2}, // the 90 s cap binds above 1.40625 s
    };
    for (const Case &c : table) {
        // The last argument is the share of the jitter to apply, so 0.0 and 1.0 give the two exact
        // ends of the range.
        EXPECT_DOUBLE_EQ(reconnectDelay(c.attempt, c.base, 0.0), c.low) << c.attempt;
        EXPECT_DOUBLE_EQ(reconnectDelay(c.attempt, c.base, 1.0), c.high) << c.attempt;
        // Without that argument the delay draws its own jitter, so the result can only be checked
        // against the two ends.
        const double drawn = reconnectDelay(c.attempt, c.base);
        EXPECT_GE(drawn, c.low);
        EXPECT_LE(drawn, c.high);
    }
}

TEST(QueuedMessagesTest, TheFileIsOneCompactArrayReadStrictly)
{
    // Each of the three marks is set in exactly one entry, so that the counts below also prove
    // that a false mark is not written. The first text has a non-ASCII letter and quotation marks
    // to exercise the encoding and escaping, and the second entry has a negative timestamp.
    const std::vector<QueuedMessage> queue = {
        {QStringLiteral("c1"), QStringLiteral("héllo \"you\""), QStringLiteral("tmp_000000000042"),
         1700000000000001},
        {QStringLiteral("c2"), QStringLiteral("x"), QStringLiteral("tmp_000000000043"), -5},
        {QStringLiteral("c3"), QStringLiteral("reply"), QStringLiteral("tmp_000000000044"), 7,
         true},
        {QStringLiteral("c4"), QStringLiteral("on its way"), QStringLiteral("tmp_000000000045"), 8,
         false, true},
        {QStringLiteral("c5"), QStringLiteral("lost answer"), QStringLiteral("tmp_000000000046"), 9,
         false, false, true},
    };
    const QByteArray bytes = QueuedMessages::encode(queue);
    EXPECT_EQ(bytes.count("\"quickReply\":true"), 1) << "only a quick reply carries the mark";
    EXPECT_EQ(bytes.count("\"posted\":true"), 1) << "only a text on its way carries the mark";
    EXPECT_EQ(bytes.count("\"answerLost\":true"), 1) << "only a text whose answer was lost";
    EXPECT_EQ(bytes.left(2), "[{");
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.contains("\"timestamp\":1700000000000001")) << "integers stay exact";
    // Compares whole entries, so marks left out of the file must come back as false.
    EXPECT_EQ(QueuedMessages::decode(bytes), queue);
    // An empty queue is still a valid array. An empty file would not do, because decode() rejects
    // "" below.
    EXPECT_EQ(QueuedMessages::encode({}), "[]");
    // The marks are read leniently, unlike the four required fields: a value of the wrong type
    // counts as false and the entry is kept, where a bad required field makes decode() throw.
    EXPECT_FALSE(
        QueuedMessages::decode(R"([{"conversationID":"c","text":"t","tmpID":"x","timestamp":1,)"
                               R"("quickReply":"yes"}])")
            .front()
            .quickReply)
        << "a mark that is not true is no mark";
    // The number 1 is not the JSON value true, so it sets nothing.
    EXPECT_FALSE(
        QueuedMessages::decode(R"([{"conversationID":"c","text":"t","tmpID":"x","timestamp":1,)"
                               R"("posted":1}])")
            .front()
            .posted);

    // The last two entries are subtle. 9223372036854775808 is one more than the largest signed
    // 64-bit integer, so it must be refused and not rounded or wrapped. The byte 0xff can never
    // occur in UTF-8; that entry is an ordinary literal because a raw string would keep the escape
    // as four characters.
    const char *bad[] = {
        "",
        "{}",
        "[1]",
        R"([{"conversationID":"c","text":"t","tmpID":"x"}])",                 // no timestamp
        R"([{"conversationID":"c","text":"t","tmpID":"x","timestamp":1.5}])", // not integer
        R"([{"conversationID":"c","text":"t","tmpID":"x","timestamp":"1"}])", // text
        R"([{"conversationID":7,"text":"t","tmpID":"x","timestamp":1}])",     // wrong type
        R"([{"conversationID":"c","text":null,"tmpID":"x","timestamp":1}])",  // null
        R"([{"conversationID":"c","text":"t","tmpID":"x","timestamp":9223372036854775808}])",
        "[{\"conversationID\":\"c\",\"text\":\"\xff\",\"tmpID\":\"x\",\"timestamp\":1}]",
    };
    // One exception type covers malformed JSON, a wrong shape and a bad field alike, so a caller
    // needs a single handler. One bad entry fails the whole file; nothing is returned in part.
    for (const char *text : bad)
        EXPECT_THROW(QueuedMessages::decode(QByteArray(text)), QueuedMessageError) << text;
}

// Leaving out the name gives an empty one, the case in which the list shows the identifier as the
// title.
conversations::Conversation conversation(const char *id, const char *name = "")
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    return c;
}

// Keeps the order of the rows, so comparing the result checks positions as well as membership.
std::vector<std::string> rowIDs(const ConversationListModel &model)
{
    std::vector<std::string> ids;
    for (const auto &c : model.rows())
        ids.push_back(c.conversationid());
    return ids;
}

TEST(ListModelsTest, ReplacingTheListChangesOnlyTheRowsThatDiffer)
{
    ConversationListModel model;
    // Follows the model's signals during the whole test and aborts on the first inconsistent one,
    // so a wrong row range fails here even if the final rows are right.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.replaceAll({conversation("a", "A"), conversation("b", "B"), conversation("c", "C"),
                      conversation("d", "D")});
    // Persistent indexes follow their rows only when the model announces its moves, insertions and
    // removals properly. They stand in here for the selection or scroll position of a view, which
    // a reset would lose.
    const QPersistentModelIndex b(model.index(1));
    const QPersistentModelIndex d(model.index(3));
    // The spies are created after the first fill, so they count only the signals of the second
    // replaceAll().
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // "d" moves to the top with a new name, "c" goes, "e" comes, "a" and "b" stay as they were.
    model.replaceAll({conversation("d", "D2"), conversation("a", "A"), conversation("e", "E"),
                      conversation("b", "B")});

    // One way through the expected counts: removing "c" leaves a b d, moving "d" to the top gives
    // d a b, and inserting "e" at row 2 gives d a e b. Row "b" goes from 1 to 3 only because of
    // its neighbours and is neither moved nor changed itself.
    EXPECT_EQ(rowIDs(model), (std::vector<std::string>{"d", "a", "e", "b"}));
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(changed.size(), 1) << "only the renamed row";
    EXPECT_EQ(b.row(), 3) << "an unchanged row keeps its identity across the update";
    EXPECT_EQ(d.row(), 0);
    EXPECT_EQ(model.data(model.index(0), ConversationListModel::TitleRole), QStringLiteral("D2"));
    EXPECT_EQ(model.data(model.index(1), ConversationListModel::ConversationIDRole),
              QStringLiteral("a"));

    // placeAt() moves a known conversation and inserts an unknown one, and the number is the row
    // it ends up in. From d a e b, placing "b" at 0 gives b d a e. Placing "f" at 4, one past the
    // last row, appends it. Placing "d" at 3 then gives b a e d f, counted with "d" already taken
    // out of its old row.
    model.placeAt(0, conversation("b", "B"));
    model.placeAt(4, conversation("f"));
    model.placeAt(3, conversation("d", "D3"));
    EXPECT_EQ(rowIDs(model), (std::vector<std::string>{"b", "a", "e", "d", "f"}));
    EXPECT_EQ(model.data(model.index(4), ConversationListModel::TitleRole), QStringLiteral("f"))
        << "an empty name shows the identifier";
    model.removeAt(1);
    model.clear();
    EXPECT_EQ(model.count(), 0);
}

// Two rules meet here: the shown name has a fixed maximum length, and the cut must not split what
// the reader sees as one character. When such a character straddles the limit it is dropped whole,
// so the result can be shorter than the limit.
TEST(ListModelsTest, AHugeNameReachesTheScreensCutAtAWholeCharacter)
{
    // Counted in UTF-16 units, like the size of a QString; the ellipsis comes on top of it.
    const qsizetype limit = ConversationListModel::displayedNameLength;
    const QString ellipsis(QChar(0x2026));
    // One unit short of the limit, so whatever is appended starts in the last unit that still
    // fits.
    const QString a(limit - 1, QLatin1Char('a'));
    const QString emoji = QString::fromUtf8("\U0001F600");        // two UTF-16 units
    const QString accented = QStringLiteral("e") + QChar(0x0301); // a letter and its mark
    struct Case
    {
        const char *what;
        QString name;
        QString shown;
    };
    // The first case also shows that surrounding spaces are trimmed. A name of exactly the limit
    // stays whole and gets no ellipsis. In the last two cases a plain cut would leave half a
    // surrogate pair, or an "e" without its accent.
    const Case cases[] = {
        {"short", QStringLiteral("  Family  "), QStringLiteral("Family")},
        {"at the limit", a + QLatin1Char('b'), a + QLatin1Char('b')},
        {"a megabyte", QString(1024 * 1024, QLatin1Char('N')),
         QString(limit, QLatin1Char('N')) + ellipsis},
        {"an emoji across the limit", a + emoji + QStringLiteral("tail"), a + ellipsis},
        {"a mark across the limit", a + accented + QStringLiteral("tail"), a + ellipsis},
    };
    for (const Case &c : cases) {
        ConversationListModel model;
        model.replaceAll({conversation("c", c.name.toStdString().c_str())});
        EXPECT_EQ(model.data(model.index(0), ConversationListModel::TitleRole).toString(), c.shown)
            << c.what;
        // The plain name must be bounded as well as the title, since it is handed out through a
        // role of its own; the extra unit is for the ellipsis.
        EXPECT_LE(model.data(model.index(0), ConversationListModel::NameRole).toString().size(),
                  limit + 1)
            << c.what;
    }
}

// Has a media part between two text parts, so that the text of a row has to be gathered from
// several parts while skipping the one without text.
conversations::Message message(const char *messageID, const char *tmpID, const char *text)
{
    conversations::Message m;
    m.set_messageid(messageID);
    m.set_tmpid(tmpID);
    m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    m.add_messageinfo()->mutable_mediacontent()->set_mediaid("media");
    m.add_messageinfo()->mutable_messagecontent()->set_content("<b>second</b>");
    return m;
}

// A message being sent first appears with its temporary identifier in both fields. The echo brings
// a new message identifier but repeats the temporary one, and that shared value is what ties the
// two together.
TEST(ListModelsTest, ASentMessageAndItsEchoStayOneRow)
{
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.replaceAll(
        {message("m1", "", "earlier"), message("tmp_000000000001", "tmp_000000000001", "sending")});
    // Taken before the echo arrives, so it can show that the row survives. Removing the old row
    // and adding a new one would leave this index invalid.
    const QPersistentModelIndex optimistic(model.index(1));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.replaceAll({message("m1", "", "earlier"), message("m2", "tmp_000000000001", "sent")});
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(optimistic.row(), 1);
    EXPECT_EQ(model.data(model.index(1), MessageListModel::MessageIDRole), QStringLiteral("m2"));
    EXPECT_EQ(model.data(model.index(1), MessageListModel::TextRole),
              QStringLiteral("sent\n<b>second</b>"))
        << "text parts joined, markup left as it is for plain display";
    EXPECT_EQ(model.indexOfMessage(message("m2", "", "")), 1);
    // Row 0 also has an empty temporary identifier, so two empty ones must not count as a match;
    // otherwise this would give 0.
    EXPECT_EQ(model.indexOfMessage(message("zz", "", "")), -1);
}

} // namespace
} // namespace palomet
