// Benchmarks of the results page (not tests; tests/app/results/bench/
// results_bench.sh builds and runs them):
//   list  100,000 results from the fake bridge: the time from the scan's end
//         message to the page's report (list, tree, views), the memory it
//         takes, and checking a folder of 50,000 files and unchecking one;
//   save  saving every deleted file of a volume through the real bridge,
//         with the longest stall of the main thread meanwhile.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FakeMedium.h"
#include "KVAppState.h"
#include "KVDataHandler.h"
#include "KVScanner.h"
#include "ResultTreeModel.h"

namespace {

// Resident memory of this process in KiB, from the VmRSS line. It answers 0 when that line or the
// file itself can't be read.
long RssKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        // Drops the rest of the line, so that the next read starts at a key and not in the middle
        // of a value.
        in.ignore(4096, '\n');
    }
    return 0;
}

// The longest gap between ticks of a 5 ms timer on the main thread.
struct StallWatch {
    QTimer timer;
    QElapsedTimer clock;
    // Milliseconds on the clock. Ticks at 5, 10 and 250 leave worst at 240, the gap in which the
    // event loop could not run the timer.
    qint64 last = 0, worst = 0;
    StallWatch() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        // The clock starts before the timer, so the first gap counts from zero.
        clock.start();
        timer.start();
    }
};

// Runs the event loop until the preview worker is idle, then once more for events its last job
// left in the queue.
void Settle(KVScanner& page) {
    while (!page.previewWorker()->idle()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
}

int ListBench() {
    kvresultstest::FakeMedium medium;
    char tmpl[] = "/tmp/kv-results-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string scratch = tmpl;
    medium.saveVolume = scratch;
    for (int i = 0; i < 100000; ++i) {
        kvresultstest::FakeFile f;
        // The second half spreads over 500 x 7 = 3500 folders of 14 or 15 files: i = 50000 goes to
        // /tree/d0/e6/. One huge folder and many small ones load the tree in different ways.
        f.directory = i < 50000 ? "/big/" : "/tree/d" + std::to_string(i % 500) + "/e" + std::to_string(i % 7) + "/";
        f.name = "file" + std::to_string(i) + ".txt";
        f.bytes = "x";
        // The size told to the page is independent of the one-byte contents and differs for each
        // file, from 1000 to 100999.
        f.size = 1000 + uint32_t(i);
        medium.files.push_back(f);
    }
    medium.install();
    KVDataHandler handler;
    KVScanner page(&handler);
    page.setSheetHandler([](QWidget*, const QString&, const QString&) {});
    page.resize(1000, 700);
    page.show();
    // Quick-scan records: small, so the memory measured is the application's.
    handler.setTypeOfScanTo(1);
    handler.getRefreshedVolumeLists();
    handler.setDriveTypeForIndex(0);
    handler.setTheSelectedVolume(medium.volume);
    handler.setSavingLocationPath(scratch + "/save");
    // Read after the fake's file list is filled and the page is shown, so neither counts in the
    // difference.
    const long before = RssKiB();
    QSignalSpy ended(&page, &KVScanner::scanEnded);
    QElapsedTimer clock;
    clock.start();
    page.switchIn(true);
    ended.wait(60000);
    const qint64 built = clock.elapsed();
    QApplication::processEvents();
    const long after = RssKiB();
    // Preview work still running would add to the check timings below.
    Settle(page);

    // The cast is unchecked: a proxy model set between the view and its ResultTreeModel would
    // break it.
    auto* model = static_cast<ResultTreeModel*>(page.findChild<QTreeView*>("mTreeView")->model());
    // The tree is put on show first, so that the timings below include its repaint.
    page.findChild<QTabWidget*>("mTreeOrListTabView")->setCurrentIndex(1);
    QModelIndex big;
    const QModelIndex root = model->index(0, 0);
    for (int r = 0; r < model->rowCount(root); ++r)
        if (model->index(r, 0, root).data().toString() == "big") big = model->index(r, 1, root);
    // Column 1 carries the check state. The index stays invalid if no folder is named "big".
    clock.restart();
    model->setData(big, Qt::Checked, Qt::CheckStateRole);
    QApplication::processEvents();
    const qint64 checkFolder = clock.elapsed();
    // Children hang below column 0, hence the sibling. Row 25000 is in the middle of the folder's
    // 50,000 files.
    const QModelIndex one = model->index(25000, 1, big.siblingAtColumn(0));
    clock.restart();
    model->setData(one, Qt::Unchecked, Qt::CheckStateRole);
    QApplication::processEvents();
    const qint64 uncheckOne = clock.elapsed();
    std::printf("100000 results: list and tree built and shown in %lld ms (scan start to report, fake bridge), "
                "%ld MB more resident memory (the fake's records included, %zu bytes each)\n",
                static_cast<long long>(built), (after - before) / 1024, sizeof(QuickScanFileRecord));
    std::printf("folder of 50000 files: check %lld ms, uncheck one file %lld ms (tree selection %zu, total %llu)\n",
                static_cast<long long>(checkFolder), static_cast<long long>(uncheckOne), page.treeSelection().count(),
                static_cast<unsigned long long>(page.treeSelection().total()));
    std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}

// argv: save <mount path> <save folder>
int SaveBench(const std::string& mount, const std::string& saveDir) {
    KVDataHandler handler;
    KVScanner page(&handler);
    page.setSheetHandler([](QWidget*, const QString& t, const QString& m) {
        std::printf("%s: %s\n", qPrintable(t), qPrintable(m));
    });
    page.show();
    handler.setTypeOfScanTo(0);
    const auto* volumes = handler.getRefreshedVolumeLists();
    int index = -1;
    // The handler wants the position in this list as well as the mount path. A null list leaves
    // index at -1.
    for (size_t i = 0; volumes && i < volumes->size(); ++i)
        if ((*volumes)[i].mountPath == mount) index = int(i);
    if (index < 0) {
        std::fprintf(stderr, "%s is not listed\n", mount.c_str());
        return 1;
    }
    handler.setDriveTypeForIndex(index);
    handler.setTheSelectedVolume(mount);
    handler.setSavingLocationPath(saveDir);
    QSignalSpy scanned(&page, &KVScanner::scanEnded);
    page.switchIn(true);
    scanned.wait(300000);
    Settle(page);
    page.selectAllRecoverdFiles(true);
    // Created only after the scan and its preview have settled, so their stalls don't count as
    // stalls of the save.
    StallWatch watch;
    QSignalSpy saved(&page, &KVScanner::saveEnded);
    QElapsedTimer clock;
    clock.start();
    page.performSave();
    saved.wait(600000);
    // The count is the first argument of saveEnded; -1 means that no such signal came within the
    // ten minutes.
    std::printf("saved %d of %zu files in %lld ms; longest main-thread stall %lld ms\n",
                saved.isEmpty() ? -1 : saved.at(0).at(0).toInt(), page.listSelection().count(),
                static_cast<long long>(clock.elapsed()), static_cast<long long>(watch.worst));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "list") {
        // The fake bridge in a bundle of its own.
        char tmpl[] = "/tmp/kv-results-bundle-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        const std::string folder = std::string(tmpl) + "/Kestrelvault.app/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS";
        // KV_FAKE_BRIDGE is a string literal joined into the command at compile time. A failed
        // mkdir or cp gives a nonzero status and ends the run.
        if (std::system(("mkdir -p '" + folder + "' && cp '" KV_FAKE_BRIDGE "' '" + folder + "/Enginebridge'").c_str()))
            return 1;
        // Set before the application and the handler exist, so that whatever they look up in the
        // main bundle comes from this folder.
        setenv("KV_MAIN_BUNDLE", (std::string(tmpl) + "/Kestrelvault.app").c_str(), 1);
        QApplication app(argc, argv);
        const int status = ListBench();
        // The bundle goes only after ListBench has returned and destroyed its page and handler.
        std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
        return status;
    }
    if (argc >= 4 && std::string(argv[1]) == "save") {
        setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1);
        QApplication app(argc, argv);
        return SaveBench(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: %s list | save <mount> <save folder>\n", argv[0]);
    return 2;
}
