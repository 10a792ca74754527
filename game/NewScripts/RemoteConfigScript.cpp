/*
 * Fetches remote settings, checks them and puts them in force before the adverts start. A request
 * goes through the FetchGate, whose callback returns to the main thread; there FetchComplete
 * checks the outcome, activates the values and hands over to Apply. Apply reads three values, each
 * accepted or refused on its own, then refreshes the gate's copies, raises
 * AdsManager::RemoteDataFetched and starts RequestAds. The gate's mutex guards the JSON texts, the
 * one state that both the main thread and a requesting thread use. Snapshot has to follow a change
 * to the records, or the gate would go on logging the old ones.
 */
#include "NewScripts/RemoteConfigScript.h"

#include <ctime>

#include "NewScripts/AdsManager.h"
#include "NewScripts/OnMain.h"
#include "engine/core/registry.h"

namespace game {

using engine::json;
using engine::LogError;
using engine::LogInfo;

namespace {
constexpr size_t kValueLimit = 16 * 1024;
constexpr int kDepthLimit = 4;

// gmtime_r fills the caller's own tm, whereas gmtime shares one static buffer between callers. A
// four-digit year gives 23 characters plus the terminator, which fits in buf.
std::string FetchTimeText(services::WallTime t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// One JSON object, within the size and depth limits.
bool ParseObject(const std::string& text, json* out, std::string* why) {
    if (text.empty()) {
        *why = "the value is empty";
        return false;
    }
    if (text.size() > kValueLimit) {
        *why = "the value is larger than " + std::to_string(kValueLimit) + " bytes";
        return false;
    }
    // Returning false from the callback makes the parser drop that part rather than fail, so the
    // flag is what remembers the breach. The root has depth 0: in {"a":{"a":{"a":{"a":1}}}} the 1
    // sits at depth 4 and passes, and one more level around it is refused.
    bool tooDeep = false;
    json j = json::parse(
        text,
        [&](int depth, json::parse_event_t, json&) {
            if (depth > kDepthLimit) tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep) {
        *why = "the value nests deeper than " + std::to_string(kDepthLimit) + " levels";
        return false;
    }
    // With exceptions turned off, a syntax error comes back as a discarded value. Arrays and bare
    // numbers are valid JSON but are refused here.
    if (j.is_discarded() || !j.is_object()) {
        *why = "the value is not a JSON object";
        return false;
    }
    *out = std::move(j);
    return true;
}

// The JSON form of a record with its members in declaration order.
template <typename R>
std::string InOrder(const R& rec) {
    // The default json type sorts its keys, while ordered_json keeps insertion order. Each member
    // is dumped and parsed again to carry it from one type to the other.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const engine::FieldInfo& f : engine::RecordType<R>().fields)
        j[f.name] = nlohmann::ordered_json::parse(f.get(&rec, engine::EncodeCtx{}).dump());
    return j.dump();
}

// Fills a fresh record and assigns it to rec only after all members have passed, so a bad third
// member does not leave the first two applied. Members left out take the record's defaults, not
// the current values: {"CanShowBanner":false} turns the banner off and sets the other seven
// switches to true, even one that was false before.
template <typename R, typename F>
bool ReadMembers(const json& j, R* rec, const char* kind, F&& check, std::string* why) {
    R next{};  // members not given keep the record's defaults
    engine::DecodeCtx ctx;
    // The loop goes over the record's fields, not the JSON's members, which is why unknown members
    // pass without an error.
    for (const engine::FieldInfo& f : engine::RecordType<R>().fields) {
        auto it = j.find(f.name);
        if (it == j.end()) continue;
        if (!check(*it)) {
            *why = std::string("member '") + f.name + "' is not a JSON " + kind;
            return false;
        }
        if (!f.set(&next, *it, ctx)) {
            *why = "member '" + f.name + "': " + ctx.error;
            return false;
        }
    }
    *rec = std::move(next);
    return true;
}
}  // namespace

void RemoteConfigScript::CheckBools::Bind(engine::TypeBuilder<CheckBools>& b) {
    // These strings are the member names that ReadMembers looks up and InOrder writes. If one
    // differs from the remote name, that switch silently takes its default.
    b.field<&CheckBools::CanShowAdAtPlayBtn>("CanShowAdAtPlayBtn")
        .field<&CheckBools::CanShowAdAtPauseBtn>("CanShowAdAtPauseBtn")
        .field<&CheckBools::CanShowAdAtNextBtn>("CanShowAdAtNextBtn")
        .field<&CheckBools::CanShowAdAtRestartBtn>("CanShowAdAtRestartBtn")
        .field<&CheckBools::CanShowAdAtHomeBtn>("CanShowAdAtHomeBtn")
        .field<&CheckBools::CanShowAdAtResumeBtn>("CanShowAdAtResumeBtn")
        .field<&CheckBools::CanShowAppOpen>("CanShowAppOpen")
        .field<&CheckBools::CanShowBanner>("CanShowBanner");
}

bool RemoteConfigScript::ParseIdInfo(const std::string& text, IdInfo* out, std::string* why) {
    json j;
    if (!ParseObject(text, &j, why)) return false;
    return ReadMembers(
        j, out, "string",
        [](const json& v) { return v.is_string() && v.get_ref<const std::string&>().size() <= 256; }, why);
}

bool RemoteConfigScript::ParseCheckBools(const std::string& text, CheckBools* out, std::string* why) {
    json j;
    if (!ParseObject(text, &j, why)) return false;
    return ReadMembers(
        j, out, "boolean", [](const json& v) { return v.is_boolean(); }, why);
}

bool RemoteConfigScript::ParseGapSeconds(const std::string& text, float* out, std::string* why) {
    if (text.size() > 64) {
        *why = "the value is longer than 64 characters";
        return false;
    }
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_number()) {
        *why = "the value is not a number";
        return false;
    }
    const double v = j.get<double>();
    // Both ends are allowed: 0 and 86400 pass, 86401 and -1 do not. A quoted "90" has already
    // failed above, being a string and not a number.
    if (!(v >= 0 && v <= 86400)) {
        *why = "the value is outside 0..86400 seconds";
        return false;
    }
    *out = static_cast<float>(v);
    return true;
}

void RemoteConfigScript::OnCreate() {
    if (Instance && Instance.get() != this) {
        LogInfo("RemoteConfigScript: one is already registered; the copy at {} removes itself",
                object().path());
        // The duplicate leaves before it is kept across loads or builds a gate, so the first
        // instance's state is untouched.
        engine::Destroy(this);
        return;
    }
    Instance = this;
    engine::KeepAcrossLoads(&object());
    // Builds the gate at creation, so it exists before anyone asks for it.
    Snapshot();
}

std::shared_ptr<RemoteConfigScript::FetchGate> RemoteConfigScript::Gate() {
    // A later scene's copy removes itself; its start-up fetches for the one that stays.
    if (RemoteConfigScript* first = Instance.get(); first && first != this) return first->Gate();
    // Brings the texts up to date before handing the gate out. The caller shares ownership, so the
    // gate outlives this component if a thread still holds it.
    Snapshot();
    return gate_;
}

void RemoteConfigScript::Snapshot() {
    if (!gate_) {
        gate_ = std::make_shared<FetchGate>();
        // The owner is set once, before the gate has been handed to anyone, so this write needs no
        // lock.
        gate_->owner = engine::Ref<RemoteConfigScript>(this);
    }
    // The texts are built before the lock is taken, so another thread waits for two string
    // assignments and not for the encoding.
    const std::string bools = InOrder(BoolData);
    std::string ids = "null";
    if (AdsManager* m = adManager.get()) ids = InOrder(m->AllIdsData);
    std::lock_guard lock(gate_->m);
    gate_->boolJson = bools;
    gate_->idsJson = ids;
}

void RemoteConfigScript::CheckRemoteConfigValues() { Gate()->CheckRemoteConfigValues(); }

void RemoteConfigScript::FetchGate::CheckRemoteConfigValues() {
    std::string bools, ids;
    engine::Ref<RemoteConfigScript> back;
    {
        // Copies everything out under the lock, so that logging and the fetch run without holding
        // it.
        std::lock_guard lock(m);
        bools = boolJson;
        ids = idsJson;
        back = owner;
    }
    LogInfo("json:{}", bools);
    LogInfo("json:{}", ids);
    LogInfo("Fetching data...");
    services::Runtime* rt = services::Runtime::Current();
    if (!rt) {
        LogError("RemoteConfigScript: no online services are running; nothing fetched");
        return;
    }
    // The callback captures copies and not the gate, so it does not depend on the gate's lifetime.
    // Whether the component still exists is tested inside the posted step, on the main thread.
    rt->online().Fetch(0, [rt, back](services::FetchTask task) {
        rt->Post([back, task] {
            if (RemoteConfigScript* r = back.get()) r->FetchComplete(task);
        });
    });
}

void RemoteConfigScript::FetchComplete(services::FetchTask fetchTask) {
    // Two separate tests: whether the task finished at all, and whether the last fetch succeeded.
    // Failing either one leaves the current settings in force and does not start the advert
    // sequence.
    if (!fetchTask.completed) {
        LogError("Retrieval hasn't finished.");
        return;
    }
    services::Runtime* rt = services::Runtime::Current();
    if (!rt) return;
    const services::FetchInfo info = rt->online().LastFetch();
    if (info.status != services::FetchStatus::Success) {
        LogError("{}", fmt::format("{0} was unsuccessful\n{1}: {2}", "FetchComplete", "LastFetchStatus",
                                   services::ToString(info.status)));
        return;
    }
    // The fetch time is captured now, so Apply reports this fetch even if another follows. Apply
    // runs whichever bool the activation reports.
    rt->online().Activate(OnMain(this, [time = info.time](RemoteConfigScript* r, bool) { r->Apply(time); }));
}

void RemoteConfigScript::Apply(services::WallTime fetchTime) {
    LogInfo("{}", fmt::format("Remote data loaded and ready for use. Last fetch time {0}.",
                              FetchTimeText(fetchTime)));
    services::Runtime* rt = services::Runtime::Current();
    const std::string ids = rt ? rt->online().GetValue("all_Id_data") : std::string();
    const std::string bools = rt ? rt->online().GetValue("all_Bool_data") : std::string();
    std::string why;
    if (AdsManager* m = adManager.get()) {
        // The ids go to the adManager reference, while the launch below uses AdsManager::instance.
        // Parsing into a copy keeps the live record unchanged until the whole value is accepted.
        IdInfo next = m->AllIdsData;
        if (ParseIdInfo(ids, &next, &why))
            m->AllIdsData = std::move(next);
        else
            LogError("RemoteConfigScript: \"all_Id_data\" not applied ({}); the current unit ids stay", why);
    } else {
        LogError("RemoteConfigScript at {}: adManager is not set; \"all_Id_data\" not applied",
                 object().path());
    }
    CheckBools nextBools = BoolData;
    if (ParseCheckBools(bools, &nextBools, &why))
        BoolData = nextBools;
    else
        LogError("RemoteConfigScript: \"all_Bool_data\" not applied ({}); the current switches stay", why);
    const std::string gap = rt ? rt->online().GetValue("InterstitialGapSeconds") : std::string();
    float nextGap = 0;  // left out: no gap
    // An empty gap is a valid answer meaning 0, so it is tested before the parser, which would
    // refuse it. A malformed one keeps the old gap: with 30 in force, "" gives 0 and "abc" leaves
    // 30.
    if (gap.empty() || ParseGapSeconds(gap, &nextGap, &why))
        InterstitialGapSeconds = nextGap;
    else
        LogError("RemoteConfigScript: \"InterstitialGapSeconds\" not applied ({}); the gap stays {} s", why,
                 InterstitialGapSeconds);
    Snapshot();
    // Set even when some values were refused, since the earlier ones then stay in force. It comes
    // before RequestAds, so the sequence starts with the flag already up.
    AdsManager::RemoteDataFetched = true;
    if (AdsManager* m = AdsManager::instance.get())
        StartSequence(m->RequestAds());
    else
        LogError("RemoteConfigScript: no AdsManager; the advert launch sequence does not run");
}

void RemoteConfigScript::Bind(engine::TypeBuilder<RemoteConfigScript>& b) {
    b.field<&RemoteConfigScript::adManager>("adManager")
        .field<&RemoteConfigScript::BoolData>("BoolData")
        .field<&RemoteConfigScript::InterstitialGapSeconds>("InterstitialGapSeconds")
        .op<&RemoteConfigScript::CheckRemoteConfigValues>("CheckRemoteConfigValues");
}

}  // namespace game
