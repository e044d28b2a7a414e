#pragma once

#include "Opener.h"

#include <QStringList>

namespace palomet::test {

// An Opener that records what it was asked to open or show and answers as scripted.
class RecordingOpener final : public Opener
{
public:
    QStringList launched;
    QStringList revealed;
    bool launchSucceeds = true;
    bool revealSucceeds = true;

    QCoro::Task<bool> reveal(QString path) override
    {
        revealed.append(path);
        co_return revealSucceeds;
    }

protected:
    QCoro::Task<bool> launch(QString path) override
    {
        launched.append(path);
        co_return launchSucceeds;
    }
};

} // namespace palomet::test
