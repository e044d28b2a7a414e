// What the extension reads from outside besides the two above: the host's request (the first
// byte even) and a decrypted Web Push payload (odd), and, with the first byte a multiple of 3,
// the shared credentials file. Each either fails with its own error or gives a value that is
// consistent with itself.
#include "NSEAuthData.h"
#include "NotificationContent.h"
#include "PayloadRules.h"

#include "CryptoError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace palomet;
    using namespace palomet::extension;
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    if (data[0] % 3 == 0) {
        try {
            const NSEAuthData auth = NSEAuthData::decode(input);
            if (auth.tachyonAuthToken && auth.mobileDevice())
                (void)auth.hasRequiredCookies();
        } catch (const CredentialsFileError &) {
        } catch (const CryptoError &) {
        }
        return 0;
    }
    if (data[0] % 2 == 0) {
        try {
            const NotificationRequest request = NotificationRequest::fromJson(input);
            // What the program writes must read back as the same content.
            NotificationRequest again = NotificationRequest::fromJson(
                "{\"identifier\":\"x\"," + request.content.toJson().mid(1));
            if (again.content.title != request.content.title ||
                again.content.userInfo != request.content.userInfo)
                std::abort();
        } catch (const RequestFormatError &) {
        }
        return 0;
    }
    NotificationContent content;
    content.title = QStringLiteral("t");
    content.body = QStringLiteral("b");
    applyDecryptedPayload(input, content);
    for (const QString &run : extractPrintableStrings(input, 2)) {
        if (run.isEmpty() || run != run.trimmed() || run.contains(QChar(0)))
            std::abort();
    }
    (void)content.toJson();
    return 0;
}
