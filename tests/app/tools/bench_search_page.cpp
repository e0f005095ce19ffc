// Benchmark of the search page on the main thread (run by hand, not by
// CTest): 100,000 found files from the fake bridge's quick scan, then a name
// search, a size search, and Check All on and off over 100,000 matches, each
// timed from the action to its return (the table reloaded), best of five.
//
//   QT_QPA_PLATFORM=offscreen kv_bench_search_page
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "KVSearchHandler.h"
#include "PageTestSupport.h"

using namespace kvpagetest;

namespace {

double BestOf(int runs, const std::function<void()>& setUp, const std::function<void()>& action) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        setUp();
        QElapsedTimer clock;
        clock.start();
        action();
        best = std::min(best, clock.nsecsElapsed() / 1e6);
        CloseAllSheets();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    SetUpApplication();
    SetVolumes({{"/media/kv/CARD", "FAT32"}});
    const int count = 100000;
    std::vector<Found> found;
    found.reserve(count);
    for (int i = 0; i < count; ++i)
        found.push_back({"IMG_" + std::to_string(i) + (i % 3 ? ".JPG" : ".txt"),
                         "/DCIM/" + std::to_string(100 + i / 200) + "CANON/", uint32_t(i) * 37u});
    LoadQuickResults("/media/kv/CARD", found);

    KVSearchHandler page;
    Carrier()->addWidget(page.selfView());
    Carrier()->setCurrentWidget(page.selfView());
    page.switchIn(true);
    auto* name = page.selfView()->findChild<QLineEdit*>(QStringLiteral("mFileNameField"));
    auto* size = page.selfView()->findChild<QLineEdit*>(QStringLiteral("mFileSizeField"));
    auto* criterion = page.selfView()->findChild<QButtonGroup*>(QStringLiteral("mNameOrSize"));
    auto* checkAll = page.selfView()->findChild<QCheckBox*>(QStringLiteral("mCheckAllFilesBttn"));

    const double nameMs = BestOf(
        5, [&] { name->setText(QStringLiteral("jpg")); }, [&] { page.performSearch(); });
    const size_t nameMatches = page.matchCount();
    const double sizeMs = BestOf(
        5,
        [&] {
            criterion->button(1)->click();
            size->setText(QStringLiteral("1"));
        },
        [&] { page.performSearch(); });
    const size_t sizeMatches = page.matchCount();
    // every entry but the first is bigger than 1 KB: search for all with -1
    size->setText(QStringLiteral("-1"));
    page.performSearch();
    CloseAllSheets();
    const size_t allMatches = page.matchCount();
    const double checkOnMs = BestOf(
        5, [&] { checkAll->setChecked(false); page.selectAll(); checkAll->setChecked(true); },
        [&] { page.selectAll(); });
    const double checkOffMs = BestOf(
        5, [&] { checkAll->setChecked(true); page.selectAll(); checkAll->setChecked(false); },
        [&] { page.selectAll(); });

    std::printf("entries                 %d\n", count);
    std::printf("name search  \"jpg\"      %8.1f ms  (%zu matches)\n", nameMs, nameMatches);
    std::printf("size search  > 1 KB     %8.1f ms  (%zu matches)\n", sizeMs, sizeMatches);
    std::printf("Check All on            %8.1f ms  (%zu matches)\n", checkOnMs, allMatches);
    std::printf("Check All off           %8.1f ms  (%zu matches)\n", checkOffMs, allMatches);
    return 0;
}
