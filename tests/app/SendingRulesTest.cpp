// The pure rules of sending: which failures mean "offline", temporary identifiers, the optimistic
// message and the send request, the model's own error texts, and the local files of attachments.
#include "AttachmentFiles.h"
#include "ErrorKinds.h"
#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"
#include "SendOutcome.h"

#include "async/Cancellation.h"
#include "client/GMClientError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace palomet {
namespace {

using namespace OutgoingMessageBuilder;

// The exception is taken by value and stored under its static type E, so a handler for that type,
// or for one of its bases, can catch it when the pointer is rethrown. Tables of failures can thus
// hold unrelated error types side by side in one column.
template <typename E> std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// Goes through fromReply() and not through a hand-built error, so the tables below also exercise
// the sorting of Qt's codes into kinds.
std::exception_ptr transport(QNetworkReply::NetworkError code)
{
    return error(GMTransportError::fromReply(code));
}

// The table holds near misses on purpose. A 503 is an answer, so the network worked; the
// runtime_error has a convincing text but the wrong type, which shows that the type decides and
// never the wording. The null pointer must be answered with false before any rethrow, because
// rethrowing a null exception_ptr is undefined.
TEST(OfflineErrorTest, OnlyATransportFailureOfTheOfflineKindIsOffline)
{
    using E = QNetworkReply;
    // Qt's codes are sorted by networkErrorKind(); here: what else could look offline and is not.
    const std::pair<std::exception_ptr, bool> table[] = {
        {transport(E::HostNotFoundError), true},
        {transport(E::UnknownNetworkError), true}, // "Host unreachable" comes as this one
        {transport(E::OperationCanceledError), false},
        {transport(E::AuthenticationRequiredError), false},
        {error(GMHTTPError::httpError(503, std::nullopt)), false},
        {error(GMHTTPError::invalidResponse()), false},
        {error(GMClientError::notLoggedIn()), false},
        {error(CancelledError()), false},
        // The model's own errors, and texts that merely sound like the network.
        {error(PMAppError::sendRefused(0)), false},
        {error(PMAppError::missingOutgoingParticipant()), false},
        {error(std::runtime_error("The network connection was lost.")), false},
        {nullptr, false},
    };
    // The row number is streamed because an exception_ptr has no readable form; without it a
    // failure would not tell which row broke.
    for (std::size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(isOfflineError(table[i].first), table[i].second) << "case " << i;
}

// How a failed send ended: a lost connection counts as a lost answer only once the post was
// handed over, and only for the failures that can come after the service took it.
TEST(SendOutcomeTest, TheEndOfASendIsToldFromItsFailureAndWhetherItWasPosted)
{
    using E = QNetworkReply;
    using SendOutcome::End;
    // One failure with its two expected ends. Where both columns agree, handing over the post
    // makes no difference; where they differ, the flag passed to endOf() is what decides. A
    // timeout, for example, is noNetwork before the post and answerLost after it.
    struct Case
    {
        std::exception_ptr failure;
        End beforePost;
        End afterPost;
    };
    const Case table[] = {
        {transport(E::RemoteHostClosedError), End::noNetwork, End::answerLost},
        {transport(E::TimeoutError), End::noNetwork, End::answerLost},
        {transport(E::UnknownNetworkError), End::noNetwork, End::answerLost},
        {transport(E::ProxyConnectionClosedError), End::noNetwork, End::answerLost},
        // Nothing reached the service.
        {transport(E::HostNotFoundError), End::noNetwork, End::noNetwork},
        {transport(E::ConnectionRefusedError), End::noNetwork, End::noNetwork},
        {transport(E::SslHandshakeFailedError), End::noNetwork, End::noNetwork},
        {transport(E::TemporaryNetworkFailureError), End::noNetwork, End::noNetwork},
        {error(PMAppError::sendRefused(2)), End::refused, End::refused},
        {error(PMAppError::mediaSendRefused(2)), End::refused, End::refused},
        {error(PMAppError::sendUnanswered()), End::failed, End::unanswered},
        {error(PMAppError::unansweredBeforeSending()), End::failed, End::failed},
        {error(GMHTTPError::httpError(500, std::nullopt)), End::failed, End::failed},
        {error(PMAppError::missingOutgoingParticipant()), End::failed, End::failed},
        {nullptr, End::failed, End::failed},
    };
    // Each row is asked twice, with the posted flag as the only change, so a difference between
    // the two answers can come from that flag alone.
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(SendOutcome::endOf(table[i].failure, false), table[i].beforePost) << "case " << i;
        EXPECT_EQ(SendOutcome::endOf(table[i].failure, true), table[i].afterPost) << "case " << i;
    }
}

// The rule's promises, whatever its cells: the phone's copy of a message decides whenever it is
// known; a file never waits in the send queue; a text that may have reached the phone is never
// queued to be posted again without the phone's word, and goes at most twice.
TEST(SendOutcomeTest, ThePhonesWordDecidesAndNothingThatMayHaveGoneIsPostedBlindly)
{
    using namespace SendOutcome;
    // Both lists are written out by hand and give 4 x 6 = 24 combinations. A new Kind or End has
    // to be added here as well, or the promises below are not checked for it.
    const Kind kinds[] = {Kind::typedText, Kind::quickReply, Kind::queuedText, Kind::file};
    const End ends[] = {End::accepted,   End::refused,    End::noNetwork,
                        End::answerLost, End::unanswered, End::failed};
    for (const Kind kind : kinds) {
        for (const End end : ends) {
            // Adds the two enum values as numbers to any failure inside the loop body, since the
            // expectations themselves do not say which combination was being tried.
            SCOPED_TRACE(std::to_string(int(kind)) + " " + std::to_string(int(end)));
            // Holds even for End::refused and End::failed: with the copy known to be there, how
            // the request ended no longer matters.
            EXPECT_EQ(verdict(kind, end, true), Verdict::sent);
            const Verdict without = verdict(kind, end, false);
            // waits() is asked here and not one particular verdict, so a file may not end in any
            // state that counts as waiting.
            if (kind == Kind::file) {
                EXPECT_FALSE(waits(without));
            }
            // These two ends leave open whether the text arrived. Only the verdict that would post
            // again once the network is back is ruled out; another kind of waiting stays allowed.
            if (end == End::answerLost || end == End::unanswered) {
                EXPECT_NE(without, Verdict::waitsForNetwork);
            }
        }
    }
    // The second argument says that the text was already posted a second time. A missing copy then
    // ends the matter, which is what keeps the number of posts at two.
    EXPECT_EQ(afterPhoneCheck(PhoneCheck::lacksCopy, true), NextStep::tellNotSent);
    // A copy settles the message and silence decides nothing, no matter how often the text was
    // posted. Silence must not count as a missing copy, or a text that did arrive could be sent
    // again.
    for (const bool postedAgain : {false, true}) {
        EXPECT_EQ(afterPhoneCheck(PhoneCheck::holdsCopy, postedAgain), NextStep::settle);
        EXPECT_EQ(afterPhoneCheck(PhoneCheck::noAnswer, postedAgain), NextStep::keepWaiting);
    }
}

TEST(OutgoingMessageBuilderTest, TemporaryIdentifiersAreTwelveDigitsDrawnWithoutBias)
{
    // Small values are padded with zeros to the full twelve digits, and the largest value below
    // the bound fills them exactly, so the length never varies.
    EXPECT_EQ(temporaryMessageID(0), QStringLiteral("tmp_000000000000"));
    EXPECT_EQ(temporaryMessageID(42), QStringLiteral("tmp_000000000042"));
    EXPECT_EQ(temporaryMessageID(temporaryIDBound - 1), QStringLiteral("tmp_999999999999"));

    // Stands in for the random source by handing out a fixed list of words. The count goes through
    // a pointer, so it reaches the test even if the generator is copied. Running out of words
    // throws, which turns one draw too many into a failure and not an endless loop.
    const auto scripted = [](std::deque<std::uint64_t> words, int *draws) {
        return [words, draws]() mutable {
            ++*draws;
            if (words.empty())
                throw std::logic_error("no more scripted words");
            const std::uint64_t word = words.front();
            words.pop_front();
            return word;
        };
    };
    // Each expected value is the high 64 bits of the last word times the bound. With 2^63 + 1 that
    // is half the bound, with 2^62 + 1 a quarter. The added 1 matters: the bound is divisible by
    // 4, so without it the low 64 bits of the product would be 0, as they are for the rejected
    // word 0.
    struct Case
    {
        std::deque<std::uint64_t> words;
        std::uint64_t value;
        int draws;
    } cases[] = {
        {{~std::uint64_t(0)}, temporaryIDBound - 1, 1},
        {{(std::uint64_t(1) << 63) + 1}, temporaryIDBound / 2, 1},
        // Word 0 lies in the short range that would make 0 likelier than other values: drawn
        // again.
        {{0, 1}, 0, 2},
        {{0, 0, (std::uint64_t(1) << 62) + 1}, temporaryIDBound / 4, 3},
    };
    for (const Case &c : cases) {
        int draws = 0;
        // scripted() takes the words by value, so using them up leaves the table as it was.
        EXPECT_EQ(uniformBelow(temporaryIDBound, scripted(c.words, &draws)), c.value);
        EXPECT_EQ(draws, c.draws);
    }

    // The real random source can be checked only by shape and by the absence of repeats. Among 500
    // draws from 10^12 values the chance of any pair matching is about 500 * 499 / 2 / 10^12,
    // roughly one in eight million, so the size check does not fail by bad luck in practice.
    const QRegularExpression shape(QStringLiteral("^tmp_[0-9]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QString id = makeTemporaryMessageID();
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 500);
}

// Without a simNumber the SIM payload is left absent, not present with number 0; the SIM tests
// depend on that difference. The number is given as text so that a null pointer can mean "none".
conversations::Participant participant(const char *id, bool isMe, const char *simNumber = nullptr)
{
    conversations::Participant p;
    p.mutable_id()->set_participantid(id);
    p.set_isme(isMe);
    p.set_fullname(std::string("Person ") + id);
    if (simNumber)
        p.mutable_simpayload()->set_simnumber(std::stoi(simNumber));
    return p;
}

// The default outgoing id "me-7" matches no participant used in these tests. A result of "me-7"
// therefore comes from the conversation and "me" from the participant list, and mixing up the two
// sources shows. Participants keep the order in which they are given.
conversations::Conversation conversationWith(std::initializer_list<conversations::Participant> ps)
{
    conversations::Conversation c;
    c.set_conversationid("conv-1");
    c.set_defaultoutgoingid("me-7");
    for (const auto &p : ps)
        *c.add_participants() = p;
    return c;
}

TEST(OutgoingMessageBuilderTest, TheOptimisticMessageIsOutgoingWithItsPartsInOrder)
{
    // Somebody else comes first and a second own participant last, so taking simply the first or
    // the last entry would give the wrong sender.
    const auto conversation = conversationWith(
        {participant("them", false), participant("me", true), participant("me-too", true)});
    conversations::MediaContent media;
    media.set_mediaid("media-1");
    media.set_medianame("photo.jpg");

    const auto message = makeOutgoingMessage(conversation, QStringLiteral("tmp_000000000042"),
                                             1700000000123456, QStringLiteral(" hi \n"), media);
    EXPECT_EQ(message.messageid(), "tmp_000000000042");
    EXPECT_EQ(message.tmpid(), "tmp_000000000042");
    EXPECT_EQ(message.messagestatus().status(), conversations::OUTGOING_SENDING);
    // The value does not fit in 32 bits, so any narrowing on the way would show here.
    EXPECT_EQ(message.timestamp(), 1700000000123456);
    EXPECT_EQ(message.conversationid(), "conv-1");
    EXPECT_EQ(message.participantid(), "me-7");
    // Asserted and not merely expected, because the next lines index into the list. Text comes
    // before media.
    ASSERT_EQ(message.messageinfo_size(), 2);
    EXPECT_EQ(message.messageinfo(0).messagecontent().content(), " hi \n"); // unchanged
    EXPECT_EQ(message.messageinfo(1).mediacontent().mediaid(), "media-1");
    // The first own participant, whole: the lists draw the message as the user's.
    EXPECT_EQ(message.senderparticipant().id().participantid(), "me");
    EXPECT_TRUE(message.senderparticipant().isme());

    // Text of nothing but spaces, with no media, yields no part at all, although the spaces around
    // " hi " were kept above. Blankness decides whether there is a text part, not what it
    // contains.
    const auto blank = makeOutgoingMessage(conversationWith({participant("them", false)}),
                                           QStringLiteral("tmp_000000000001"), 1,
                                           QStringLiteral("  "), std::nullopt);
    EXPECT_EQ(blank.messageinfo_size(), 0);
    // No own participant: one that says only that it is the user.
    conversations::Participant onlyMe;
    onlyMe.set_isme(true);
    // Comparing the serialized bytes catches every extra field, such as an empty id that was set
    // by accident, without naming each one.
    EXPECT_EQ(blank.senderparticipant().SerializeAsString(), onlyMe.SerializeAsString());
}

TEST(OutgoingMessageBuilderTest, TheRequestCarriesTheIdentifierEverywhereAndTheRightSim)
{
    // There is no SIM card on this conversation, so the 2 expected at the end can come only from
    // the own participant.
    auto conversation = conversationWith({participant("me", true, "2")});
    const auto request = makeSendMessageRequest(conversation, QStringLiteral("tmp_000000000042"),
                                                {textItem(QStringLiteral("hello"))});
    EXPECT_EQ(request.conversationid(), "conv-1");
    EXPECT_EQ(request.tmpid(), "tmp_000000000042");
    EXPECT_FALSE(request.forcercs());
    EXPECT_FALSE(request.has_reply());
    const auto &payload = request.messagepayload();
    EXPECT_EQ(payload.tmpid(), "tmp_000000000042");
    EXPECT_EQ(payload.tmpid2(), "tmp_000000000042");
    EXPECT_EQ(payload.conversationid(), "conv-1");
    EXPECT_EQ(payload.participantid(), "me-7");
    EXPECT_FALSE(payload.has_messagepayloadcontent());
    ASSERT_EQ(payload.messageinfo_size(), 1);
    EXPECT_EQ(payload.messageinfo(0).messagecontent().content(), "hello");
    EXPECT_FALSE(payload.messageinfo(0).has_actionmessageid());
    EXPECT_EQ(request.simpayload().simnumber(), 2);

    // Which SIM: the conversation's card, else the first own participant's, else none.
    struct Case
    {
        const char *name;
        conversations::Conversation conversation;
        std::optional<int> simNumber;
    };
    auto withCard = conversationWith({participant("me", true, "2")});
    // The card says 5 while the participant says 2, so the result shows which one won.
    withCard.mutable_simcard()->mutable_simdata()->mutable_simpayload()->set_simnumber(5);
    auto cardWithoutPayload = conversationWith({participant("me", true, "2")});
    // Called only for its side effect: mutable_simdata() makes the field present but empty. Card
    // data without a payload must not hide the participant's SIM, so 2 is expected.
    cardWithoutPayload.mutable_simcard()->mutable_simdata();
    // The third row stops at the first own participant: "me" has no SIM, and the 3 of "me2" is not
    // used in its place. In the last row the 4 belongs to somebody else and must not be picked up.
    const Case cases[] = {
        {"card", withCard, 5},
        {"card data without payload", cardWithoutPayload, 2},
        {"first own participant has none",
         conversationWith({participant("me", true), participant("me2", true, "3")}), std::nullopt},
        {"nobody is the user", conversationWith({participant("them", false, "4")}), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto sim = outgoingSIMPayload(c.conversation);
        EXPECT_EQ(sim.has_value(), c.simNumber.has_value()) << c.name;
        // Both sides are tested before reading, so a mismatch already reported above does not go
        // on to dereference an empty optional.
        if (sim && c.simNumber) {
            EXPECT_EQ(sim->simnumber(), *c.simNumber) << c.name;
        }
        // The request must leave the field out when no SIM was found; an empty payload would count
        // as present.
        EXPECT_EQ(
            makeSendMessageRequest(c.conversation, QStringLiteral("tmp_1"), {}).has_simpayload(),
            c.simNumber.has_value())
            << c.name;
    }
}

TEST(ModelErrorTest, TheModelsOwnErrorsCarryTheirCodeAndText)
{
    // Both refusals word their text alike, so only the code, 3 or 4, tells a refused text from
    // refused media. The status goes into the text and leaves the code alone, as the rows for 0
    // and 77 show.
    const std::tuple<PMAppError, int, const char *> table[] = {
        {PMAppError::notConnected(), 1, "Not connected"},
        {PMAppError::sendRefused(0), 3, "Send failed (status=0)"},
        {PMAppError::sendRefused(77), 3, "Send failed (status=77)"},
        {PMAppError::mediaSendRefused(2), 4, "Send failed (status=2)"},
        {PMAppError::missingOutgoingParticipant(), 10,
         "Conversation metadata missing outgoing participant id. Try refreshing conversations."},
    };
    for (const auto &[e, code, text] : table) {
        EXPECT_EQ(int(e.code()), code);
        EXPECT_STREQ(e.what(), text);
    }
    // Only the beginning is compared, which leaves the rest of the sentence free to change.
    EXPECT_TRUE(QString::fromUtf8(PMAppError::attachmentNotDownloadable().what())
                    .startsWith(QStringLiteral("Attachment isn't available to download yet.")));
}

TEST(AttachmentFilesTest, MimeTypesComeFromTheExtensionOrTheMediaFormat)
{
    // The upper-case "JPG" shows that case does not matter. "trailing." has a dot with nothing
    // after it and falls back like a name without any dot.
    const std::pair<const char *, const char *> names[] = {
        {"photo.JPG", "image/jpeg"},
        {"clip.mp4", "video/mp4"},
        {"notes.pdf", "application/pdf"},
        {"no-extension", "application/octet-stream"},
        {"Makefile", "application/octet-stream"}, // a known whole name, but no extension
        {"data.unknownext", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto &[name, mime] : names)
        EXPECT_EQ(AttachmentFiles::mimeTypeForFileName(QString::fromUtf8(name)),
                  QString::fromUtf8(mime))
            << name;

    conversations::MediaContent media;
    // The stated type and the format disagree on purpose: GIF has to win while it is set, and JPEG
    // appears only once it is cleared.
    media.set_mimetype("image/gif");
    media.set_format(conversations::IMAGE_JPEG);
    EXPECT_EQ(AttachmentFiles::effectiveMimeType(media), QStringLiteral("image/gif"));
    media.clear_mimetype();
    EXPECT_EQ(AttachmentFiles::effectiveMimeType(media), QStringLiteral("image/jpeg"));
    media.set_format(conversations::MediaFormats(9999)); // no extension: "bin"
    EXPECT_EQ(AttachmentFiles::effectiveMimeType(media),
              QStringLiteral("application/octet-stream"));
}

TEST(AttachmentFilesTest, LocalNamesTakeNothingFromTheSender)
{
    // The extension is limited to lower-case letters and digits, so no slash or further dot can
    // get through, and the anchors make the pattern cover the whole name.
    const QRegularExpression shape(QStringLiteral(
        "^pm-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.([a-z0-9]+)$"));
    // A type must match as a whole to give its extension. "image/png/../../x" starts like a known
    // type and still becomes "bin", and so does "text/plain" with a parameter attached.
    const std::pair<const char *, const char *> cases[] = {
        {"image/png", "png"},
        {"../../.bashrc", "bin"},
        {"image/png/../../x", "bin"},
        {"", "bin"},
        {"text/plain; name=../../x.sh", "bin"},
    };
    for (const auto &[mime, extension] : cases) {
        const QString name = AttachmentFiles::temporaryFileName(QString::fromUtf8(mime));
        const auto match = shape.match(name);
        // Stops here on a mismatch, since captured(1) would then be empty and the next check would
        // only add a misleading failure.
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        EXPECT_EQ(match.captured(1), QString::fromUtf8(extension)) << mime;
    }
    // Equal types still give different names, so two attachments of one kind do not overwrite each
    // other.
    EXPECT_NE(AttachmentFiles::temporaryFileName(QStringLiteral("image/png")),
              AttachmentFiles::temporaryFileName(QStringLiteral("image/png")));
    // Unlike the file names, the inline key is fixed by its input: the same bytes give the same
    // key on every run.
    EXPECT_EQ(
        AttachmentFiles::inlineMediaKey("abc"),
        QStringLiteral("inline:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(AttachmentFilesTest, AFileToSendIsReadWholeOrRefusedWithItsReason)
{
    // Removes the directory and its files when the test ends, also when an assertion leaves early.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("voice note.m4a"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is passed because the data starts with zero bytes, at which a plain C string
    // would end: 4 + 8 = 12. The literal is split after \x18 because a hex escape takes in every
    // hex digit that follows, and the "f" of "ftyp" is one.
    file.write("\0\0\0\x18"
               "ftypM4A ",
               12);
    // Closing flushes the buffered bytes; the reader opens the path on its own and might otherwise
    // find the file still empty.
    file.close();
    const auto read = AttachmentFiles::readOutgoingFile(path);
    EXPECT_EQ(read.bytes.size(), 12);
    // The name comes back without its directory and with its space intact.
    EXPECT_EQ(read.fileName, QStringLiteral("voice note.m4a"));
    EXPECT_EQ(read.mimeType, QStringLiteral("audio/mp4"));
    // The bytes wait to be sent in room for what the file holds, not for the largest file.
    EXPECT_LT(read.bytes.capacity(), 4096);

    // Too large: refused by its size, before anything is read (the file is sparse).
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    QFile bigFile(big);
    ASSERT_TRUE(bigFile.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that has to be refused.
    ASSERT_TRUE(bigFile.resize(AttachmentFiles::maxSendBytes + 1));
    bigFile.close();

    // The directory row gives only the end of its message, because the name of the temporary
    // directory differs from run to run.
    const std::pair<QString, const char *> failures[] = {
        {dir.filePath(QStringLiteral("gone.jpg")), "The file \"gone.jpg\" does not exist."},
        {dir.path(), "is not a file."},
        {big, "The file \"big.bin\" is larger than 100 MB."},
    };
    for (const auto &[failing, text] : failures) {
        try {
            AttachmentFiles::readOutgoingFile(failing);
            // Reached only when nothing was thrown; without it a file read by mistake would pass
            // unnoticed.
            ADD_FAILURE() << "read " << failing.toStdString();
        } catch (const AttachmentFileError &e) {
            // An exception of another type is not caught here and fails the test, so the refusal
            // has to be an AttachmentFileError as well as carry the right text.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(text))) << e.what();
        }
    }
}

} // namespace
} // namespace palomet
