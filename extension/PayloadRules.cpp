/*
 * Reads a decrypted payload in falling order of structure: JSON object, whole UTF-8 text, then
 * printable runs picked out of binary data. The first reading that fits decides. The content is
 * changed in place, so fields the payload does not supply keep their earlier values.
 */
#include "PayloadRules.h"

#include "BoundedJson.h"

namespace palomet::extension {

namespace {
using json = nlohmann::ordered_json;

// Members that are absent or not strings are skipped one by one, without rejecting the rest.
void setFromObject(const json &object, NotificationContent &content)
{
    if (auto it = object.find("sender"); it != object.end() && it->is_string())
        content.title = QString::fromStdString(it->get<std::string>());
    if (auto it = object.find("text"); it != object.end() && it->is_string())
        content.body = QString::fromStdString(it->get<std::string>());
    if (auto it = object.find("conversationId"); it != object.end() && it->is_string()) {
        content.threadIdentifier = QString::fromStdString(it->get<std::string>());
        content.userInfo["conversationID"] = it->get<std::string>();
    }
}
} // namespace

bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // low and high bound the second byte alone; later bytes may span 0x80 to 0xBF. For E2 82
        // AC extra is 2, both following bytes pass, and i moves on by 3.
        int extra = 0;
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0; // no overlong forms
            else if (c == 0xED)
                high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // nothing past U+10FFFF
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end, before the reads below: E2 82 alone gives 0 + 2
        // >= 2.
        if (i + extra >= n)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

QStringList extractPrintableStrings(const QByteArray &bytes, qsizetype minimumLength)
{
    QStringList out;
    QByteArray run;
    auto endRun = [&] {
        // The length is counted in bytes before trimming, so a lone two-byte "é" passes a minimum
        // of 2. One malformed sequence discards its whole run.
        if (run.size() >= minimumLength && isValidUtf8(run)) {
            const QString text = QString::fromUtf8(run).trimmed();
            if (!text.isEmpty())
                out.append(text);
        }
        run.clear();
    };
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 0x20 && c <= 0x7E) || c >= 0xC0)
            run.append(ch);
        else if (c >= 0x80 && !run.isEmpty()) // 0x80 to 0xBF continue a run, never start one
            run.append(ch);
        else if (c < 0x20 || c == 0x7F)
            endRun();
    }
    // No control byte follows a run that reaches the end of the data.
    endRun();
    return out;
}

void applyDecryptedPayload(const QByteArray &plaintext, NotificationContent &content)
{
    json parsed;
    try {
        parsed = parseBoundedJson(plaintext);
    } catch (const JsonTextError &) {
        parsed = nullptr; // not JSON: the text itself, or its printable runs, below
    }
    // An object ends the search even if it supplies nothing, so its raw JSON is not shown as the
    // body. Other JSON values, such as 42, are shown as text.
    if (parsed.is_object()) {
        setFromObject(parsed, content);
        return;
    }
    if (isValidUtf8(plaintext)) {
        const QString text = QString::fromUtf8(plaintext);
        if (!text.isEmpty()) {
            content.body = text;
            return;
        }
    }
    // Reached with malformed UTF-8 or empty text. FF 00 "Ann" 00 "Hi" drops the one-byte run FF,
    // then gives title "Ann" and body "Hi"; further runs are ignored, and no runs leave the
    // content unchanged.
    const QStringList runs = extractPrintableStrings(plaintext, 2);
    if (runs.size() == 1) {
        content.body = runs[0];
    } else if (runs.size() >= 2) {
        content.title = runs[0];
        content.body = runs[1];
    }
}

} // namespace palomet::extension
