#pragma once

#include <QColor>
#include <QString>

// The welcome screen's four introduction pages and its button rule.
namespace palomet::ui {

struct OnboardingPage
{
    QString symbol; // symbol name, see SymbolIcons
    QColor iconColor;
    QString title;
    QString subtitle;
    QString detail;
};

// The page shown for a page index: 0, 1 and 2 are the first three introductions; any other
// index (3 and beyond, or a negative one) shows the private-push page, which says what this
// desktop offers: pushes through its UnifiedPush distributor, or notifications while Palomet runs.
OnboardingPage onboardingPage(int index, bool pushAvailable = false);

// Whether the page shows "Get Started" instead of "Next": the last index and beyond, and any
// page when there is at most one page.
bool showsGetStarted(int currentPage, int pageCount);

// The platform colours the pages use, in their light appearance.
QColor systemGreen();
QColor systemOrange();

} // namespace palomet::ui
