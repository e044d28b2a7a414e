#pragma once

#include "FakeAccountPages.h"

#include <QObject>
#include <QVariantMap>

namespace palomet::test {

// The fake account pages of this test run.
fakes::FakeAccountPages &accountPages();
void setAccountPages(fakes::FakeAccountPages *pages);

// Records what the sign-in sheet reports.
class SignInReports : public QObject
{
    Q_OBJECT
public:
    QList<QVariantMap> reports;
public Q_SLOTS:
    void report(const QVariant &cookies) { reports.append(cookies.toMap()); }
};

} // namespace palomet::test
