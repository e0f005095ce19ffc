// The engine callback: dispatch of every identifier, the refill of the
// recovered list by layout, the time-left estimate, and a scripted scan
// played by the fake bridge on a worker thread while the main loop runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KVDataHandler.h"
#include "KVSystemLog.h"
#include "ModelTestSupport.h"

using namespace kvmodeltest;

namespace {

// Attach hands the widgets to the handler, Send plays one engine message on the main thread, and
// Settle lets the queued widget updates land, so an assertion after Send sees the final texts and
// bar.
class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fake().Reset();
        // The application status is static and outlives a test, so a status of 5 left by the
        // disconnected row would otherwise leak into the next one.
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        handler = std::make_unique<KVDataHandler>();
        handler->setTheSelectedVolume("/media/CARD");
        handler->setTheSelectedDriveModel("Card Reader");
        // The sink may be called from the worker thread as well as the main one, hence the lock
        // around the list.
        kvplatform::SetSystemLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logLock);
            log.push_back(line);
        });
    }
    void TearDown() override {
        // The sink captures this fixture, so it is taken out before the members it writes to are
        // destroyed.
        kvplatform::SetSystemLogSink(nullptr);
        // The handler is declared before the widgets and would be destroyed after them. Resetting
        // it here ends it while the widgets it was given still exist.
        handler.reset();
    }

    // Hands the progress objects to the handler (the fake's scan returns at once).
    void Attach(int type) {
        // The scan type has to be set first: performScan chooses the engine entry by it, and later
        // messages are read according to it.
        handler->setTypeOfScanTo(type);
        handler->performScan(&indicator, &found, &position, &item, &timeLeft);
    }

    // The records are wrappers around pointers. The wrapper list lives until Send returns, while
    // the records it points to belong to the test and must live as long as the entries made from
    // them.
    void Send(const char* identifier, int32_t value, const char* text = "",
              std::vector<_DataRecoverd> records = {}) {
        _Message1 message{identifier, value, text};
        // An empty list is passed as a null pointer, which is how the tests play a count that
        // arrives without records.
        CallUserInterface(message, records.empty() ? nullptr : records.data());
        Settle();
    }

    // Runs the main loop until no coalesced update is queued or scheduled.
    void Settle() {
        ProcessEvents();
        // Updates are coalesced, so a widget may still hold a queued one after a single pass of
        // the loop. The sum over the bar and the four fields must reach zero.
        EXPECT_TRUE(ProcessEventsUntil([this] {
            int queued = indicator.queuedUpdates();
            for (KVTextField* field : {&found, &position, &item, &timeLeft}) queued += field->queuedUpdates();
            return queued == 0;
        }));
    }

    std::vector<std::string> Log() {
        // Returns a copy made under the lock, so the caller can read it without holding anything.
        std::lock_guard<std::mutex> guard(logLock);
        return log;
    }

    std::unique_ptr<KVDataHandler> handler;
    KVProgressIndicator indicator;
    KVTextField found, position, item, timeLeft;
    std::mutex logLock;
    std::vector<std::string> log;
};

// One row is one message sent to a handler in a fixed start state, followed by the whole visible
// state expected after it. Columns that keep their start value check that the message touched
// nothing else.
struct DispatchCase {
    const char* name;
    int scanType;
    const char* identifier;
    int32_t value;
    const char* text;
    // Expected afterwards (start: range 0..1000 at 100, current 100, watchdog 3,
    // every field "-").
    double indicatorValue, indicatorMax;
    // A dash means the field was left alone. An empty string or a single blank is a text the
    // handler wrote.
    const char* positionText;
    const char* itemText;
    const char* foundText;
    const char* timeLeftText;
    // The handler's own sector count, kept apart from the bar: in the step_up row the bar moves to
    // 150 while this stays at 100.
    int current;
    // The counter starts at 3 so that a reset shows. The progress step and sector step rows bring
    // it to 0, and the other rows, the erase step among them, leave it.
    int watchdog;
    int status;
    const char* logLine;  // null: nothing logged
};

// Steps depend on the scan type. Types 2 and 3 add the value, 100 + 50 = 150, while types 0 and 1
// take it as the new position, so 700 gives 700. Type 0 also leaves the position text alone. An
// erase step ignores its value and adds 256, so 100 becomes 356. The finished messages fill the
// bar to its maximum, but the advanced one leaves the time-left text as it was. The last rows show
// that identifiers match by exact text, case and blanks included.
const DispatchCase kDispatch[] = {
    {"range", 2, "ZOL_K_V_SECTOR_SCAN_SET_RANGE", 500, "", 0, 500, "-", "-", "-", "-", 0, 3, 0, nullptr},
    {"finished_adv", 2, "finished adv Scan", 0, "", 1000, 1000, "-", "-", "-", "-", 100, 3, 0, nullptr},
    {"finished_scan", 0, "finished scan", 0, "", 1000, 1000, "-", "-", "-", " ", 100, 3, 0, nullptr},
    {"quick32", 1, "Quick Fat32", 0, "", 1000, 1000, "-", "-", "-", " ", 100, 3, 0, nullptr},
    {"quick16", 1, "Quick Fat16", 0, "", 1000, 1000, "-", "-", "-", " ", 100, 3, 0, nullptr},
    {"quick12", 1, "Quick Fat12", 0, "", 1000, 1000, "-", "-", "-", " ", 100, 3, 0, nullptr},
    {"erase_step", 0, "BAD_SECTOR_SET_STEP", 1, "", 356, 1000, "356", "-", "-", "-", 356, 3, 0, nullptr},
    {"step_up", 0, "Zol_Progress_Step_Up", 50, "", 150, 1000, "-", "-", "-", "-", 100, 0, 0, nullptr},
    {"step_sector", 2, "ZOL_K_V_SECTOR_SCAN_SET_STEP", 50, "", 150, 1000, "150", "-", "-", "-", 150, 0, 0, nullptr},
    {"step_drive", 3, "ZOL_K_V_SECTOR_SCAN_SET_STEP", 50, "", 150, 1000, "150", "-", "-", "-", 150, 0, 0, nullptr},
    {"step_quick", 1, "ZOL_K_V_SECTOR_SCAN_SET_STEP", 700, "", 700, 1000, "700", "-", "-", "-", 700, 0, 0, nullptr},
    {"step_normal", 0, "ZOL_K_V_SECTOR_SCAN_SET_STEP", 700, "", 700, 1000, "-", "-", "-", "-", 700, 0, 0, nullptr},
    {"files", 2, "No of Files", 7, "", 100, 1000, "-", "-", "7", "-", 100, 3, 0, nullptr},
    {"progress_normal", 0, "Progress_Message", 0, "SPD", 100, 1000, "SPD", "-", "-", "-", 100, 3, 0, nullptr},
    {"progress_sector", 2, "Progress_Message", 0, "RBS", 100, 1000, "-", "RBS", "-", "-", 100, 3, 0, nullptr},
    {"check_file", 2, "CHECK_FILE", 0, "JPG", 100, 1000, "-", "JPG", "-", "-", 100, 3, 0, nullptr},
    {"check_file_null_text", 2, "CHECK_FILE", 0, nullptr, 100, 1000, "-", "", "-", "-", 100, 3, 0, nullptr},
    {"disconnected", 2, "disconnected", 0, "", 100, 1000, "-", "-", "0", " ", 100, 3, 5, "Disconnected"},
    {"data_loading", 2, "data loading", 0, "", 100, 1000, "-", "-", "-", "-", 100, 3, 0, "data loading"},
    // Not in the table: nothing changes.
    {"other_case", 2, "check_file", 0, "JPG", 100, 1000, "-", "-", "-", "-", 100, 3, 0, nullptr},
    {"upper_case", 0, "FINISHED SCAN", 0, "", 100, 1000, "-", "-", "-", "-", 100, 3, 0, nullptr},
    {"trailing_blank", 0, "finished scan ", 0, "", 100, 1000, "-", "-", "-", "-", 100, 3, 0, nullptr},
    {"null_identifier", 0, nullptr, 5, "x", 100, 1000, "-", "-", "-", "-", 100, 3, 0, nullptr},
    {"unknown", 2, "Zol_Progress_Step_Down", 5, "x", 100, 1000, "-", "-", "-", "-", 100, 3, 0, nullptr},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class DispatchTest : public CallbackTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, ActsByIdentifierAndScanType) {
    const DispatchCase& c = GetParam();
    Attach(c.scanType);
    // The start state is written after Attach, so it replaces whatever starting the scan left
    // behind. The value 100 is neither zero nor the maximum, which keeps adding, replacing and
    // filling apart in the results.
    indicator.setRange(1000);
    indicator.setDoubleValue(100);
    handler->setCurrentSector(100);
    handler->SetCallbackCounter(3);
    for (KVTextField* field : {&found, &position, &item, &timeLeft}) field->setText("-");
    // Lets the updates from the setup land first, so they can't arrive later and cover what the
    // message did.
    Settle();

    Send(c.identifier, c.value, c.text);

    EXPECT_EQ(c.indicatorValue, indicator.doubleValue());
    EXPECT_EQ(0.0, indicator.minValue());
    EXPECT_EQ(c.indicatorMax, indicator.maxValue());
    EXPECT_EQ(QString(c.positionText), position.text());
    EXPECT_EQ(QString(c.itemText), item.text());
    EXPECT_EQ(QString(c.foundText), found.text());
    EXPECT_EQ(QString(c.timeLeftText), timeLeft.text());
    EXPECT_EQ(c.current, handler->currentSector());
    EXPECT_EQ(c.watchdog, handler->callbackCounter());
    EXPECT_EQ(c.status, KVAppState::applicationStatus());
    const std::vector<std::string> lines = Log();
    if (c.logLine) {
        // The count is asserted, not just expected, because the next line indexes the first entry.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.logLine, lines[0]);
    } else {
        EXPECT_TRUE(lines.empty());
    }
    // A range message starts the handler's timer, so the test stops it before the widgets go away.
    handler->invalidatetimer();
}

// The row names become part of the test names, so they must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Identifiers, DispatchTest, ::testing::ValuesIn(kDispatch),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

// ---- Refill by layout -------------------------------------------------------------------------

TEST_F(CallbackTest, RefillsTheNormalLayout) {
    Attach(ScanTypeNormal);
    std::vector<_FindFileStructs> records(2);
    records[0].name = "PHOTO.JPG";
    records[0].parentPath = "/DCIM/100/";
    records[0].size = 1234;
    records[1].name = "~EADME.TXT";
    records[1].parentPath = "/";
    records[1].size = 7;
    // The same wrapper type carries three different record layouts in these tests, so nothing in
    // the message tells them apart. The handler has to go by the identifier and the scan type set
    // in Attach.
    Send("finished scan", 2, "", {{&records[0]}, {&records[1]}});
    const RecoveredListPtr list = handler->recoveredArray();
    ASSERT_EQ(2u, list->size());
    // The path is the selected volume, the parent path and the name joined as they are. The parent
    // path brings both slashes: "/media/CARD" + "/DCIM/100/" + "PHOTO.JPG".
    EXPECT_EQ("/media/CARD/DCIM/100/PHOTO.JPG", (*list)[0]->displayPath);
    EXPECT_EQ(1234u, (*list)[0]->size);
    EXPECT_FALSE((*list)[0]->checked);
    // The entry points at the engine's record itself, not at a copy, because saving later needs
    // the record's other fields. The record must therefore outlive the entry.
    EXPECT_EQ(&records[0], (*list)[0]->record);
    EXPECT_EQ("/media/CARD/~EADME.TXT", (*list)[1]->displayPath);
    EXPECT_EQ(&records[1], (*list)[1]->record);
}

TEST_F(CallbackTest, RefillsTheQuickLayout) {
    Attach(ScanTypeQuick);
    QuickScanFileRecord records[1] = {};
    records[0].name = "notes.txt";
    records[0].directoryPath = "/Folder3/";
    records[0].size = 99;
    records[0].extra = 1;
    Send("Quick Fat16", 1, "", {{&records[0]}});
    const RecoveredListPtr list = handler->recoveredArray();
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ("/media/CARD/Folder3/notes.txt", (*list)[0]->displayPath);
    EXPECT_EQ(99u, (*list)[0]->size);
}

TEST_F(CallbackTest, RefillsTheAdvancedLayoutUnderTheVolumeOrTheDriveModel) {
    std::vector<_AdvanvedScan> hits(1);
    hits[0].name = "1.jpg";
    hits[0].firstSector.QuadPart = 5000000000ull;
    hits[0].length = 4096;
    // Both types share one record layout and one message and differ in the prefix of the shown
    // path: a whole drive has no mount path, so its model name stands there.
    for (int type : {ScanTypeSector, ScanTypePhysical}) {
        SCOPED_TRACE(type);
        Attach(type);
        Send("finished adv Scan", 1, "", {{&hits[0]}});
        const RecoveredListPtr list = handler->recoveredArray();
        ASSERT_EQ(1u, list->size());
        EXPECT_EQ(type == ScanTypePhysical ? "Card Reader/1.jpg" : "/media/CARD/1.jpg", (*list)[0]->displayPath);
        EXPECT_EQ(4096u, (*list)[0]->size);
        // The pointer is kept whole, all 64 bits of it.
        EXPECT_EQ(static_cast<const void*>(&hits[0]), (*list)[0]->record);
    }
}

TEST_F(CallbackTest, CountsOfZeroOrLessAndLongerListsAreHarmless) {
    Attach(ScanTypeSector);
    std::vector<_AdvanvedScan> hits(3);
    hits[0].name = "1.gz";
    hits[1].name = "2.gz";
    hits[2].name = "3.gz";
    // Three records arrive with a count of 2. The count decides, so the third is not read into the
    // list.
    Send("finished adv Scan", 2, "", {{&hits[0]}, {&hits[1]}, {&hits[2]}});
    EXPECT_EQ(2, handler->totoalRecoveredFiles());
    // A page's selection keeps its entries when a new list is published.
    const RecoveredEntryPtr kept = handler->recoveredArray()->front();
    // A count of zero publishes a new empty list even though a record pointer came along. The
    // entry held in kept must survive that replacement.
    Send("finished adv Scan", 0, "", {{&hits[0]}});
    EXPECT_EQ(0, handler->totoalRecoveredFiles());
    EXPECT_EQ("/media/CARD/1.gz", kept->displayPath);
    Send("finished adv Scan", -3, "", {{&hits[0]}});
    EXPECT_EQ(0, handler->totoalRecoveredFiles());
    // A count without records, and null records, give no entries.
    Send("finished adv Scan", 4, "");
    EXPECT_EQ(0, handler->totoalRecoveredFiles());
    // The null record is skipped and the one after it is still taken, so the list can be shorter
    // than the count.
    Send("finished adv Scan", 2, "", {{nullptr}, {&hits[1]}});
    EXPECT_EQ(1, handler->totoalRecoveredFiles());
}

TEST_F(CallbackTest, AFinishedScanOfNothingFillsTheBarAndBlanksTheTimeLeft) {
    Attach(ScanTypeNormal);
    // A maximum of 40 shows that the bar is filled to its own range and not to some fixed number.
    indicator.setRange(40);
    timeLeft.setText("00:00:09");
    Send("finished scan", 0);
    EXPECT_EQ(0, handler->totoalRecoveredFiles());
    EXPECT_EQ(40.0, indicator.doubleValue());
    EXPECT_EQ(QString(" "), timeLeft.text());
}

// A volume of more than 2^31 sectors steps past what an int counts: the count
// stays at the largest int (its range arrives cut to it), for sector steps
// and erase steps alike, and the bar goes on.
TEST_F(CallbackTest, StepsPastTheLargestIntKeepTheCountAtIt) {
    const int32_t largest = std::numeric_limits<int32_t>::max();
    for (int type : {ScanTypeSector, ScanTypePhysical}) {
        SCOPED_TRACE(type);
        Attach(type);
        // The bar counts in doubles, which hold whole numbers of this size exactly, so it can pass
        // 2147483647 where the int count can't.
        indicator.setRange(double(largest) + 1000.0);
        indicator.setDoubleValue(double(largest) - 1.0);
        handler->setCurrentSector(largest - 1);
        Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 1);
        EXPECT_EQ(largest, handler->currentSector());
        // The step before this one landed exactly on the largest int. This one would overflow it,
        // so the count holds while the bar goes on to 2147483648.
        Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 1);
        EXPECT_EQ(largest, handler->currentSector());
        EXPECT_EQ(double(largest) + 1.0, indicator.doubleValue());
        // An erase step adds 256 and just 100 are left, so the sum would pass the limit from below
        // it.
        handler->setCurrentSector(largest - 100);
        Send("BAD_SECTOR_SET_STEP", 1);
        EXPECT_EQ(largest, handler->currentSector());
    }
}

// ---- Time left --------------------------------------------------------------------------------

TEST_F(CallbackTest, EstimatesFromTheSecondsThatSawProgress) {
    // The estimate is the sectors left times the counted seconds divided by the sectors done, cut
    // to whole seconds. The test calls the tick itself rather than waiting for the timer, so one
    // call stands for one second.
    Attach(ScanTypeSector);
    Send("ZOL_K_V_SECTOR_SCAN_SET_RANGE", 1000);
    EXPECT_TRUE(handler->timerRunning());
    Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 250);
    handler->CalculateTimeRemaining();
    EXPECT_EQ(QString("00:00:03"), timeLeft.text());  // 750 * 1 / 250
    Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 250);
    handler->CalculateTimeRemaining();
    EXPECT_EQ(QString("00:00:02"), timeLeft.text());  // 500 * 2 / 500
    // An idle tick changes nothing and is not counted.
    handler->CalculateTimeRemaining();
    EXPECT_EQ(QString("00:00:02"), timeLeft.text());
    Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 300);
    handler->CalculateTimeRemaining();
    EXPECT_EQ(QString("00:00:00"), timeLeft.text());  // 200 * 3 / 800 (4 ticks would give 1)
    EXPECT_TRUE(handler->timerRunning());
    Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 200);
    handler->CalculateTimeRemaining();
    EXPECT_FALSE(handler->timerRunning());  // nothing left: the timer stops
}

TEST_F(CallbackTest, ASecondRangeStartsTheCountAgain) {
    Attach(ScanTypeSector);
    Send("ZOL_K_V_SECTOR_SCAN_SET_RANGE", 1000);
    // Four steps with a tick after each give the first range four counted seconds and 400 sectors
    // done.
    for (int i = 0; i < 4; ++i) {
        Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 100);
        handler->CalculateTimeRemaining();
    }
    // The new range must clear both the sector count and the counted seconds. With the old seconds
    // kept, the estimate below would be 750 * 5 / 250 = 15.
    Send("ZOL_K_V_SECTOR_SCAN_SET_RANGE", 1000);
    EXPECT_EQ(0, handler->currentSector());
    Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 250);
    handler->CalculateTimeRemaining();
    // One counted second, not five: 750 * 1 / 250.
    EXPECT_EQ(QString("00:00:03"), timeLeft.text());
}

TEST_F(CallbackTest, AQuickScanPastItsRangeShowsZeroAndStops) {
    Attach(ScanTypeQuick);
    Send("ZOL_K_V_SECTOR_SCAN_SET_RANGE", 1000);
    Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 1200);  // an absolute cluster position
    EXPECT_EQ(1200.0, indicator.doubleValue());
    // What is left is 1000 - 1200 = -200. A negative rest counts as finished: it shows zero and
    // stops the timer.
    handler->CalculateTimeRemaining();
    EXPECT_EQ(QString("00:00:00"), timeLeft.text());
    EXPECT_FALSE(handler->timerRunning());
}

TEST_F(CallbackTest, StopBlanksTheTimeLeftAndStopsTheTimer) {
    Attach(ScanTypeSector);
    Send("ZOL_K_V_SECTOR_SCAN_SET_RANGE", 1000);
    Send("ZOL_K_V_SECTOR_SCAN_SET_STEP", 250);
    handler->CalculateTimeRemaining();
    handler->stopScan();
    EXPECT_EQ(QString(" "), timeLeft.text());
    EXPECT_FALSE(handler->timerRunning());
    const std::vector<FakeCall> calls = Fake().Calls();
    ASSERT_FALSE(calls.empty());
    // Attach recorded a scan call before this, so the stop is looked for at the end of the list.
    // It goes through the pause entry with the value 2.
    EXPECT_EQ("KV_PauseEvent", calls.back().entry);
    EXPECT_EQ((std::vector<std::string>{"/media/CARD", "2"}), calls.back().args);
}

// Hours are not folded into days: 90061 seconds are 25 * 3600 + 61, and 360000 need three digits.
// The minute and second places keep two.
TEST(TimeLeftText, HoursKeepCountingAndNegativeShowsZero) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"}, {3, "00:00:03"}, {3661, "01:01:01"}, {86399, "23:59:59"},
                 {90061, "25:01:01"}, {360000, "100:00:00"}, {-1, "00:00:00"}, {-90000, "00:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, KVDataHandler::FormatTimeLeft(c.seconds)) << c.seconds;
}

// ---- A scan played on a worker ----------------------------------------------------------------

TEST_F(CallbackTest, AScriptedSectorScanOnAWorkerReachesThePage) {
    std::vector<_AdvanvedScan> hits(2);
    hits[0].name = "1.png";
    hits[0].length = 10;
    hits[1].name = "2.pdf";
    hits[1].length = 20;
    std::vector<QString> itemTexts;
    // Notes each text the field really shows. Two quick messages merged into one update would lose
    // "PNG" from this list.
    QObject::connect(&item, &KVTextField::textChanged, [&](const QString& text) { itemTexts.push_back(text); });
    // Runs on the worker, inside performScan, and plays the engine by calling back from there
    // while the main loop serves the widgets.
    Fake().handler = [&](const FakeCall& call) -> intptr_t {
        if (call.entry != "SectorScan") return 0;
        call.callback({"ZOL_K_V_SECTOR_SCAN_SET_RANGE", 1000, ""}, nullptr);
        for (int i = 0; i < 1000; ++i) call.callback({"ZOL_K_V_SECTOR_SCAN_SET_STEP", 1, ""}, nullptr);
        call.callback({"CHECK_FILE", 0, "PNG"}, nullptr);
        call.callback({"CHECK_FILE", 0, "PDF"}, nullptr);
        call.callback({"No of Files", 2, ""}, nullptr);
        // This list dies when the fake returns, so the handler has to read it during the callback.
        // The records in hits belong to the test and stay.
        std::vector<_DataRecoverd> records = {{&hits[0]}, {&hits[1]}};
        call.callback({"finished adv Scan", 2, ""}, records.data());
        return 0;
    };
    handler->setTypeOfScanTo(ScanTypeSector);
    ASSERT_TRUE(RunOnWorker([&] { handler->performScan(&indicator, &found, &position, &item, &timeLeft); }));
    EXPECT_EQ(1000.0, indicator.doubleValue());
    EXPECT_EQ(QString("1000"), position.text());
    EXPECT_EQ(QString("2"), found.text());
    // "Main, waiting": each item text was shown before the scan went on.
    EXPECT_EQ((std::vector<QString>{"PNG", "PDF"}), itemTexts);
    ASSERT_EQ(2, handler->totoalRecoveredFiles());
    EXPECT_EQ("/media/CARD/2.pdf", handler->recoveredArray()->at(1)->displayPath);
    EXPECT_TRUE(handler->timerRunning());  // a sector scan's end leaves it to its last tick
    const std::vector<FakeCall> calls = Fake().Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"/media/CARD", "0"}), calls[0].args);
    handler->invalidatetimer();
}

TEST_F(CallbackTest, AFloodOfStepsIsCoalescedAndEndsExact) {
    // Enough steps that one queued event for each would pile up far behind the worker.
    constexpr int kSteps = 300000;
    int deliveries = 0;
    QObject::connect(&position, &KVTextField::textChanged, [&] { ++deliveries; });
    int mostQueued = 0;
    Fake().handler = [&](const FakeCall& call) -> intptr_t {
        call.callback({"ZOL_K_V_SECTOR_SCAN_SET_RANGE", kSteps, ""}, nullptr);
        for (int i = 0; i < kSteps; ++i) {
            call.callback({"ZOL_K_V_SECTOR_SCAN_SET_STEP", 1, ""}, nullptr);
            // Sampled on the worker right after each step, when a backlog would be at its highest.
            // The main thread reads the result after RunOnWorker has returned.
            mostQueued = std::max({mostQueued, position.queuedUpdates(), indicator.queuedUpdates()});
        }
        return 0;
    };
    handler->setTypeOfScanTo(ScanTypeSector);
    ASSERT_TRUE(RunOnWorker([&] { handler->performScan(&indicator, &found, &position, &item, &timeLeft); }));
    EXPECT_EQ(double(kSteps), indicator.doubleValue());
    // Updates in between may be dropped, but the last one may not: the shown text must end at the
    // exact total.
    EXPECT_EQ(QString::number(kSteps), position.text());
    EXPECT_EQ(kSteps, handler->currentSector());
    EXPECT_LE(mostQueued, 1);
    // The bound is 300000 / 100 = 3000 shown texts. It is loose on purpose, as the true number
    // depends on how the threads are scheduled.
    EXPECT_LT(deliveries, kSteps / 100) << "every step reached the main thread";
    handler->invalidatetimer();
}

}  // namespace
