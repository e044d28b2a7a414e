#pragma once

#include "conversations/VoiceCapture.h"

#include <QFile>

namespace palomet::test {

// A microphone that records a few bytes at once and, as Qt's recorder does, finishes its file a
// moment after it is asked to stop (from the event loop), or never.
class LateVoiceCapture : public ui::VoiceCapture
{
public:
    explicit LateVoiceCapture(bool stops = true) : m_stops(stops) {}
    void record(const QString &filePath) override
    {
        QFile file(filePath);
        if (file.open(QIODevice::WriteOnly))
            file.write("recorded voice");
        Q_EMIT recording();
    }
    void stop() override
    {
        if (m_stops)
            QMetaObject::invokeMethod(this, &VoiceCapture::stopped, Qt::QueuedConnection);
    }
    QString actualFilePath() const override { return {}; }
    void finishThenDelete() override
    {
        stop();
        if (m_stops)
            deleteLater();
    }

private:
    bool m_stops;
};

} // namespace palomet::test
