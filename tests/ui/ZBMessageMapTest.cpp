// Message-map lookup, the three dispatchers of the event base, the cached
// UI-message ids, and the dispatch of the library's custom event.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBDialog.h"
#include "ui/ZBEventBase.h"
#include "ui/ZBView.h"

namespace {

// A sink that records which handler ran with what.
class RecordingSink : public IZBDialogEvent {
    ZB_DECLARE_MESSAGE_MAP()
public:
    int OnInitDialog(int) override { return 1; }

    void OnFirst() { calls.push_back("first"); }
    void OnSecond() { calls.push_back("second"); }
    void OnRange() { calls.push_back("range"); }
    void OnClick(NMHDR* header, long* result)
    {
        calls.push_back("click");
        lastHeader = header;
        resultSeen = *result;
        *result = 1; // handlers may answer through the result
    }
    void OnClickNoArgs() { calls.push_back("click-vv"); }
    LRESULT OnUIMessage2(WPARAM wParam, LPARAM lParam)
    {
        calls.push_back("ui2");
        lastWParam = wParam;
        lastLParam = lParam;
        return 0;
    }
    LRESULT OnUIMessage5(WPARAM, LPARAM)
    {
        calls.push_back("ui5");
        return 0;
    }

    std::vector<std::string> calls;
    NMHDR* lastHeader = nullptr;
    long resultSeen = -1;
    WPARAM lastWParam = 0;
    LPARAM lastLParam = 0;
};

ZB_BEGIN_MESSAGE_MAP(RecordingSink)
ZB_ON_COMMAND(10, &RecordingSink::OnFirst)
ZB_ON_COMMAND(10, &RecordingSink::OnSecond)
ZB_ON_COMMAND_RANGE(100, 109, &RecordingSink::OnRange)
ZB_ON_NOTIFY(ZB_NM_CLICK, 1206, &RecordingSink::OnClick)
ZB_ON_NOTIFY_VV(ZB_NM_DBLCLK, 1206, &RecordingSink::OnClickNoArgs)
ZB_ON_UIMESSAGE(2, &RecordingSink::OnUIMessage2)
ZB_ON_UIMESSAGE(5, &RecordingSink::OnUIMessage5)
ZB_END_MESSAGE_MAP()

// A sink whose table holds only the end entry.
class EmptyMapSink : public IZBViewEvent {
    ZB_DECLARE_MESSAGE_MAP()
};

ZB_BEGIN_MESSAGE_MAP(EmptyMapSink)
ZB_END_MESSAGE_MAP()

// A sink that implements the event interface without a map.
class NoMapSink : public IZBDialogEvent {
public:
    int OnInitDialog(int) override { return 0; }
};

} // namespace

TEST(ZBMessageMap, LookupTakesTheFirstMatchAndRangeEnds)
{
    RecordingSink sink;
    const ZB_MSGMAP* map = sink.GetZBMessageMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map, sink.GetZBMessageMap()) << "the same table on every call";

    struct Case {
        uint32_t message, code, id;
        const char* handler; // null: no entry
    };
    const std::vector<Case> cases = {
        {WM_COMMAND, 0, 10, "first"},
        {WM_COMMAND, 0, 100, "range"},
        {WM_COMMAND, 0, 109, "range"},
        {WM_COMMAND, 0, 110, nullptr},
        {WM_COMMAND, 0, 99, nullptr},
        {WM_COMMAND, 1, 10, nullptr},
        {WM_NOTIFY, 2, 1206, "click"},
        {WM_NOTIFY, 2, 1207, nullptr},
        {ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE, 5, "ui5"},
    };
    for (const auto& c : cases) {
        const ZB_MSGMAP_ENTRY* e = FindMessageMapEntry(map->lpEntries, c.message, c.code, c.id);
        std::string what =
            std::to_string(c.message) + "/" + std::to_string(c.code) + "/" + std::to_string(c.id);
        if (!c.handler) {
            EXPECT_EQ(e, nullptr) << what;
            continue;
        }
        ASSERT_NE(e, nullptr) << what;
        sink.calls.clear();
        if (e->nSig == ZBSig_vv)
            (sink.*(e->pfn))();
        if (e->nSig == ZBSig_wl)
            (sink.*ZBHandlerCast<ZB_PMSG_UIMESSAGE>(e->pfn))(0, 0);
        if (e->nSig == ZBSig_notify) {
            long result = 0;
            (sink.*ZBHandlerCast<ZB_PMSG_NOTIFY>(e->pfn))(nullptr, &result);
        }
        ASSERT_EQ(sink.calls.size(), 1u) << what;
        EXPECT_EQ(sink.calls[0], c.handler) << what;
    }

    EmptyMapSink empty;
    EXPECT_EQ(FindMessageMapEntry(empty.GetZBMessageMap()->lpEntries, WM_COMMAND, 0, 0), nullptr);
    EXPECT_EQ(FindMessageMapEntry(nullptr, WM_COMMAND, 0, 0), nullptr);
}

TEST(ZBMessageMap, DispatchersRunOnlyTheirKinds)
{
    RecordingSink sink;
    sink.Dlg_OnCommand(10);
    sink.Dlg_OnCommand(105);
    sink.Dlg_OnCommand(2); // a UI-message entry is not a command
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"first", "range"}));

    sink.calls.clear();
    NMHDR header{nullptr, 1206, 2};
    long result = 7;
    sink.OnNotifyClick(0x10002, 1206, &header,
                       &result);                   // the upper 16 bits of the code are dropped
    sink.OnNotifyClick(3, 1206, &header, &result); // a kind-1 notify entry
    sink.OnNotifyClick(2, 99, &header, &result);   // no entry
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"click", "click-vv"}));
    EXPECT_EQ(sink.lastHeader, &header);
    EXPECT_EQ(result, 1);

    sink.calls.clear();
    sink.OnUIMessage(ZB_WM_UIMESSAGE, 2, 11, 22);
    sink.OnUIMessage(ZB_WM_UIMESSAGE | 0x70000, 5, 0, 0);
    sink.OnUIMessage(0, 2, 0, 0);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"ui2", "ui5"}));
    EXPECT_EQ(sink.lastWParam, 11u);
    EXPECT_EQ(sink.lastLParam, 22);

    NoMapSink none;
    none.Dlg_OnCommand(1);
    none.OnNotifyClick(2, 1, nullptr, nullptr);
    none.OnUIMessage(ZB_WM_UIMESSAGE, 2, 0, 0);
}

TEST(ZBMessageMap, MessageIdsAreCachedUntilAFacadeIsBuilt)
{
    RecordingSink sink;
    int* ids = sink.GetThisMessageIDs();
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 5);
    EXPECT_EQ(ids[2], -1);
    EXPECT_EQ(sink.GetThisMessageIDs(), ids) << "built once, then returned again";

    CZBDialog facade(&sink); // clears the cache: the ids are built anew on request
    EXPECT_EQ(facade.GetThisMessageIDs()[1], 5);

    EmptyMapSink empty;
    EXPECT_EQ(empty.GetThisMessageIDs(), nullptr);
    EXPECT_EQ(empty.GetThisMessageIDs(), nullptr);
    NoMapSink none;
    EXPECT_EQ(none.GetThisMessageIDs(), nullptr);
    EXPECT_EQ(CZBDialog(nullptr).GetThisMessageIDs(), nullptr);

    RecordingSink copy(sink); // a copy starts without the cache and builds its own
    int* copied = copy.GetThisMessageIDs();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, sink.GetThisMessageIDs());
}

TEST(ZBCustomEvent, DispatchPassesParamAndIdByKind)
{
    RecordingSink sink;

    CZBCustomEvent command(WM_COMMAND, 0, 0, 10);
    EXPECT_EQ(command.type(), CZBCustomEvent::EventType());
    EXPECT_GE(static_cast<int>(command.type()), static_cast<int>(QEvent::User));
    DispatchZBCustomEvent(&sink, &command);

    // The notify param is the sender's header; the handler writes its result to
    // a place of the dispatcher's own, never to the id.
    NMHDR header{nullptr, 1206, 2};
    CZBCustomEvent notify(WM_NOTIFY, 2, reinterpret_cast<WPARAM>(&header), 1206);
    DispatchZBCustomEvent(&sink, &notify);
    EXPECT_EQ(sink.lastHeader, &header);
    EXPECT_EQ(sink.resultSeen, 0);

    int payload = 0;
    CZBCustomEvent ui(ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE, reinterpret_cast<WPARAM>(&payload), 2);
    DispatchZBCustomEvent(&sink, &ui);
    EXPECT_EQ(sink.lastWParam, reinterpret_cast<WPARAM>(&payload))
        << "pointer-sized param arrives whole";
    EXPECT_EQ(sink.lastLParam, 2);

    CZBCustomEvent unknown(WM_COMMAND, 0, 0, 4242);
    DispatchZBCustomEvent(&sink, &unknown);
    DispatchZBCustomEvent(nullptr, &command);
    NoMapSink none;
    DispatchZBCustomEvent(&none, &command);

    EXPECT_EQ(sink.calls, (std::vector<std::string>{"first", "click", "ui2"}));
}

namespace {
// Sinks whose event interface is not their first base: the interface lives at
// an offset inside the object, and handlers must still run on the whole sink.
class OtherBase {
public:
    virtual ~OtherBase() = default;
    virtual int Tag() const { return 7; }
    long filler[3] = {1, 2, 3};
};

class SecondBaseSink : public OtherBase, public IZBDialogEvent {
    ZB_DECLARE_MESSAGE_MAP()
public:
    int OnInitDialog(int) override { return 1; }
    void OnCommand() { calls.push_back("command " + std::to_string(Tag())); }
    void OnClick(NMHDR* header, long* result)
    {
        calls.push_back("click " + std::to_string(header->idFrom));
        *result = 1;
    }
    LRESULT OnUI(WPARAM w, LPARAM l)
    {
        calls.push_back("ui " + std::to_string(w) + " " + std::to_string(l));
        return 0;
    }
    std::vector<std::string> calls;
};

ZB_BEGIN_MESSAGE_MAP(SecondBaseSink)
ZB_ON_COMMAND(10, &SecondBaseSink::OnCommand)
ZB_ON_NOTIFY(ZB_NM_CLICK, 11, &SecondBaseSink::OnClick)
ZB_ON_UIMESSAGE(12, &SecondBaseSink::OnUI)
ZB_END_MESSAGE_MAP()

// A class further down whose own table names handlers of its base and its own.
class DerivedSink : public SecondBaseSink {
    ZB_DECLARE_MESSAGE_MAP()
public:
    void OnOwn() { calls.push_back("own " + std::to_string(Tag())); }
};

ZB_BEGIN_MESSAGE_MAP(DerivedSink)
ZB_ON_COMMAND(10, &SecondBaseSink::OnCommand)
ZB_ON_COMMAND(20, &DerivedSink::OnOwn)
ZB_END_MESSAGE_MAP()
} // namespace

// Under the sanitizers a call through a handler converted to the base aborted
// as soon as the interface was not the sink's first base.
TEST(ZBCustomEvent, SinkWithTheInterfaceAsSecondBase)
{
    SecondBaseSink sink;
    CZBEventBase* registered = static_cast<IZBDialogEvent*>(&sink);
    ASSERT_NE(static_cast<void*>(registered), static_cast<void*>(&sink))
        << "the interface must sit at an offset for this case";

    CZBCustomEvent command(WM_COMMAND, 0, 0, 10);
    DispatchZBCustomEvent(registered, &command);
    NMHDR header{nullptr, 11, ZB_NM_CLICK};
    CZBCustomEvent notify(WM_NOTIFY, ZB_NM_CLICK, reinterpret_cast<WPARAM>(&header), 11);
    DispatchZBCustomEvent(registered, &notify);
    CZBCustomEvent ui(ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE, 5, 12);
    DispatchZBCustomEvent(registered, &ui);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"command 7", "click 11", "ui 5 12"}));

    sink.calls.clear();
    long result = 0;
    registered->Dlg_OnCommand(10);
    registered->OnNotifyClick(ZB_NM_CLICK, 11, &header, &result);
    registered->OnUIMessage(ZB_WM_UIMESSAGE, 12, 3, 4);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"command 7", "click 11", "ui 3 4"}));
    EXPECT_EQ(result, 1);

    DerivedSink derived;
    CZBEventBase* base = static_cast<IZBDialogEvent*>(&derived);
    base->Dlg_OnCommand(10);
    base->Dlg_OnCommand(20);
    base->Dlg_OnCommand(12); // only the derived table counts
    EXPECT_EQ(derived.calls, (std::vector<std::string>{"command 7", "own 7"}));
}
