#include "SendOutcome.h"

#include "ErrorKinds.h"
#include "PMAppError.h"

#include <optional>

namespace palomet::SendOutcome {

namespace {

std::optional<PMAppError::Code> modelErrorCode(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PMAppError &error) {
        return error.code();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

End endOf(std::exception_ptr failure, bool posted)
{
    if (!failure)
        return End::failed;
    if (const std::optional<PMAppError::Code> code = modelErrorCode(failure)) {
        switch (*code) {
        case PMAppError::Code::sendRefused:
        case PMAppError::Code::mediaSendRefused:
            return End::refused;
        case PMAppError::Code::sendUnanswered:
            return posted ? End::unanswered : End::failed;
        default:
            return End::failed;
        }
    }
    if (isOfflineError(failure)) {
        return posted && mayHaveReachedTheService(failure) ? End::answerLost : End::noNetwork;
    }
    return End::failed;
}

Verdict verdict(Kind kind, End end, bool phonesCopyKnown)
{
    if (phonesCopyKnown)
        return Verdict::sent;
    switch (end) {
    case End::accepted:
        return Verdict::sent;
    case End::refused:
        return kind == Kind::queuedText ? Verdict::waitsForReconnect : Verdict::notSent;
    case End::noNetwork:
        // A file is never queued: without a network it fails like any other send of a file.
        return kind == Kind::file ? Verdict::notSent : Verdict::waitsForNetwork;
    case End::answerLost:
    case End::unanswered:
        // A file is never posted again either; its copy takes back what its failure told.
        return kind == Kind::file ? Verdict::notSent : Verdict::waitsForPhone;
    case End::failed:
        return Verdict::notSent;
    }
    return Verdict::notSent;
}

NextStep afterPhoneCheck(PhoneCheck check, bool postedAgain)
{
    switch (check) {
    case PhoneCheck::holdsCopy:
        return NextStep::settle;
    case PhoneCheck::lacksCopy:
        return postedAgain ? NextStep::tellNotSent : NextStep::postAgain;
    case PhoneCheck::noAnswer:
    case PhoneCheck::inconclusive:
        return NextStep::keepWaiting;
    }
    return NextStep::keepWaiting;
}

} // namespace palomet::SendOutcome
