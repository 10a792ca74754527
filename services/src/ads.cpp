/*
 * Simulates an advert network inside the process: loads, shows and app state changes are answered
 * on a worker thread after delays taken from the settings. A load notes whether initialisation had
 * finished when it was asked, then fails or fills once the latency has passed. Showing a
 * full-screen advert takes the one `showing` slot, which closing, clicking and the countdown then
 * work on. One mutex in Impl guards the state of the network, its banners and its adverts. It is
 * released before an owner's callback runs, so the callback may call back into the network.
 */
#include "services/ads.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <random>

#include "worker.h"

namespace services {

using nlohmann::json;

// These names double as the keys for LoadErrorFor and ShowErrorFor, so they must stay equal to the
// FORMAT names of the settings JSON.
const char* ToString(AdFormat f) {
    switch (f) {
        case AdFormat::Banner:
            return "banner";
        case AdFormat::Interstitial:
            return "interstitial";
        case AdFormat::AppOpen:
            return "appOpen";
        case AdFormat::Rewarded:
            return "rewarded";
        case AdFormat::RewardedInterstitial:
            return "rewardedInterstitial";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new format is left out.
    return "?";
}

const char* ToString(AdPosition p) {
    switch (p) {
        case AdPosition::Top:
            return "Top";
        case AdPosition::Bottom:
            return "Bottom";
        case AdPosition::TopLeft:
            return "TopLeft";
        case AdPosition::TopRight:
            return "TopRight";
        case AdPosition::BottomLeft:
            return "BottomLeft";
        case AdPosition::BottomRight:
            return "BottomRight";
        case AdPosition::Center:
            return "Center";
    }
    return "?";
}

const char* ToString(AppState s) { return s == AppState::Background ? "Background" : "Foreground"; }

namespace {
// Decides two things for a format: whether the reward callback runs, and whether the countdown is
// rewardedDuration or duration.
bool Rewarding(AdFormat f) { return f == AdFormat::Rewarded || f == AdFormat::RewardedInterstitial; }

// Accepts 1 to 128 characters: "nsads-test/banner" passes, while "my banner" fails on its space.
bool ValidUnit(const std::string& u) {
    if (u.empty() || u.size() > 128) return false;
    // The cast matters where char is signed: isalnum on a negative value is undefined.
    for (char c : u)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.' ||
              c == ':' || c == '~'))
            return false;
    return true;
}
}  // namespace

// Searching backwards from position 0 can match only at the start, so "nsads-test/a" is a test
// unit and "x/nsads-test/a" is not.
bool AdNetwork::IsTestUnit(const std::string& unit) { return unit.rfind("nsads-test/", 0) == 0; }

// State shared by the network and the banners and adverts it hands out, which reach it through
// their net_ reference. The mutex also guards those objects' own flags and events.
struct AdNetwork::Impl {
    const Clock& clock;
    ServiceSettings settings;
    // May be empty, in which case the connection check is skipped.
    std::function<bool()> reachable;
    mutable std::mutex m;
    // Seeded from the settings, so the same loads in the same order get the same fills.
    std::mt19937_64 rng;
    bool initialized = false;
    // Banners, adverts and app state subscriptions draw from the one nextId, so no two of them
    // share an id.
    uint64_t nextId = 1, responses = 0;
    // Weak in both maps: the owners keep the objects alive, and an entry may have expired, so
    // readers lock it first.
    std::map<uint64_t, std::weak_ptr<BannerView>> banners;
    std::map<uint64_t, std::weak_ptr<FullScreenAd>> ads;
    // One showing of an advert. It holds a strong reference, so the advert lives while on screen
    // even if its owner lets go.
    struct Session {
        uint64_t id = 0;
        std::shared_ptr<FullScreenAd> ad;
        std::function<void(const Reward&)> onReward;
        // Both in seconds, `started` on the scale of clock.Now(), so a jump of the calendar does
        // not shorten the countdown.
        double started = 0, duration = 0;
        bool earned = false;
    };
    std::optional<Session> showing;
    // Numbers the showings, so a timer left over from a closed advert cannot reward the next one.
    uint64_t sessions = 0;
    // Ids rise, so the map's order is the order of subscription, and listeners are called in it.
    std::map<uint64_t, std::function<void(AppState)>> appState;
    detail::Worker worker;  // last: its thread stops before the state above goes

    Impl(const Clock& c, const ServiceSettings& s, std::function<bool()> r)
        : clock(c), settings(s), reachable(std::move(r)), rng(s.seed), worker(c, "ad network") {}

    // Why a load of `format` from `unit` does not fill, if it does not. `ready`: the network
    // had finished initialising when the load was asked.
    std::optional<AdError> LoadOutcome(AdFormat format, const std::string& unit, bool ready) {
        // The first reason that applies wins. The callback runs before the lock is taken, and a
        // load that fails ahead of the draw uses up no random number.
        if (reachable && !reachable()) return AdError{2, "Network error: no internet connection."};
        if (!ready)
            return AdError{4,
                           "The ad network is not initialised: call Initialize and wait for its "
                           "completion before loading."};
        // The text is cut so that an overlong id cannot swell the message.
        if (!ValidUnit(unit)) return AdError{1, "Invalid ad unit id '" + unit.substr(0, 140) + "'."};
        if (std::string e = settings.LoadErrorFor(ToString(format)); !e.empty()) return AdError{4, e};
        std::lock_guard lock(m);
        const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        // The draw lies in [0, 1), so a fillRate of 1 fills every load that gets here and 0 fills
        // none. With 0.25, a draw of 0.3 gives no fill.
        if (draw >= settings.fillRate) return AdError{3, "No fill."};
        return std::nullopt;
    }

    // Numbers the filled loads from "resp-000001". It takes the mutex itself, so the caller must
    // not hold it.
    std::string Response(AdFormat f, const std::string& unit) {
        std::lock_guard lock(m);
        return json{{"network", "nsads"},
                    {"format", ToString(f)},
                    {"unit", unit},
                    {"responseId", fmt::format("resp-{:06}", ++responses)},
                    {"test", IsTestUnit(unit)}}
            .dump();
    }

    // Tells `ad`'s owner of something after `delay`, on the worker thread. The events are read as
    // it fires, so the owner may still set them until then.
    template <class F>
    void Tell(std::shared_ptr<FullScreenAd> ad, double delay, F tell) {
        // The task owns a reference to the advert, so the event still arrives if the owner drops
        // the advert during the delay.
        worker.After(delay, [this, ad = std::move(ad), tell = std::move(tell)] {
            FullScreenAd::Events ev;
            {
                std::lock_guard lock(m);
                ev = ad->events_;
            }
            tell(ev);
        });
    }

    // After `delay`, the showing `session` has earned its reward: once, and only while it is
    // still the advert on screen.
    void EarnAfter(double delay, uint64_t session) {
        // Both Show's countdown and FinishCountdown come here, and whichever fires first marks the
        // session earned. Finish a 15-second advert after 4 seconds and the timer at 15 finds
        // `earned` set and does nothing. Close it at 4 and the timer finds no showing, or one with
        // another id.
        worker.After(delay, [this, session] {
            std::function<void(const Reward&)> reward;
            {
                std::lock_guard lock(m);
                if (!showing || showing->id != session || showing->earned) return;
                showing->earned = true;
                // Other formats are marked earned too, which ends their countdown, but their
                // callback is not run.
                if (Rewarding(showing->ad->format_)) reward = showing->onReward;
            }
            if (reward) reward(Reward{1, "reward"});
        });
    }
};

// ---- banner view

void BannerView::SetEvents(Events e) {
    // Replaces the whole set. Handlers are read at delivery, so a load already under way uses the
    // new ones.
    std::lock_guard lock(net_.impl_->m);
    events_ = std::move(e);
}

void BannerView::Load(const AdRequest&) {
    auto* impl = net_.impl_.get();
    {
        std::lock_guard lock(impl->m);
        if (destroyed_) return;
        // A reload takes the banner out of VisibleBanners until a load succeeds again.
        loaded_ = false;
    }
    // The network keeps the view alive only as long as its owner does.
    std::weak_ptr<BannerView> self;
    // Taken at the call, not at delivery: a load asked too early fails even if initialisation
    // finishes during its latency.
    bool ready = false;
    {
        std::lock_guard lock(impl->m);
        if (auto it = impl->banners.find(id_); it != impl->banners.end()) self = it->second;
        ready = impl->initialized;
    }
    impl->worker.After(impl->settings.latency, [impl, self, ready] {
        // With the owner gone, or the view destroyed, the load ends without an event.
        auto view = self.lock();
        if (!view) return;
        {
            std::lock_guard lock(impl->m);
            if (view->destroyed_) return;
        }
        // LoadOutcome takes the mutex itself, so it has to run between the two locked blocks.
        std::optional<AdError> err = impl->LoadOutcome(AdFormat::Banner, view->unit_, ready);
        Events ev;
        {
            std::lock_guard lock(impl->m);
            // Set before the event goes out, so loaded() is already true inside the handler.
            if (!err) view->loaded_ = true;
            ev = view->events_;
        }
        if (err) {
            if (ev.loadFailed) ev.loadFailed(*err);
        } else if (ev.loaded) {
            ev.loaded();
        }
    });
}

// Sets a wish only: the banner becomes visible once it is loaded as well, so this may come before
// the load completes.
void BannerView::Show() {
    std::lock_guard lock(net_.impl_->m);
    shown_ = true;
}
void BannerView::Hide() {
    std::lock_guard lock(net_.impl_->m);
    shown_ = false;
}
// Besides hiding the view, this silences it: a load under way sees the flag, or reads the emptied
// events.
void BannerView::Destroy() {
    std::lock_guard lock(net_.impl_->m);
    destroyed_ = true;
    shown_ = false;
    events_ = {};
    net_.impl_->banners.erase(id_);
}
bool BannerView::loaded() const {
    std::lock_guard lock(net_.impl_->m);
    return loaded_;
}
bool BannerView::shownFlag() const {
    std::lock_guard lock(net_.impl_->m);
    return shown_;
}
bool BannerView::destroyed() const {
    std::lock_guard lock(net_.impl_->m);
    return destroyed_;
}

// ---- full-screen advert

void FullScreenAd::SetEvents(Events e) {
    std::lock_guard lock(net_.impl_->m);
    events_ = std::move(e);
}

// An advert is good for one call of Show, whether or not that call succeeded.
bool FullScreenAd::CanShow() const {
    std::lock_guard lock(net_.impl_->m);
    return !shown_ && !destroyed_;
}

std::string FullScreenAd::ResponseInfo() const { return response_; }

// Without its map entry a later Show does nothing. A showing already under way goes on, since the
// session holds its own reference and the events are kept.
void FullScreenAd::Destroy() {
    std::lock_guard lock(net_.impl_->m);
    destroyed_ = true;
    net_.impl_->ads.erase(id_);
}

// Claims the screen under the lock, then queues the events. Refusals are reported through
// failedToOpen rather than to the caller.
void FullScreenAd::Show(std::function<void(const Reward&)> onReward) {
    auto* impl = net_.impl_.get();
    std::shared_ptr<FullScreenAd> self;
    std::optional<AdError> fail;
    uint64_t session = 0;
    {
        std::lock_guard lock(impl->m);
        // The map supplies the shared pointer that the session and the queued events need to keep
        // this advert alive.
        auto it = impl->ads.find(id_);
        if (it != impl->ads.end()) self = it->second.lock();
        if (!self) return;  // destroyed: nothing left to tell
        const std::string e = impl->settings.ShowErrorFor(ToString(format_));
        // An advert shown twice gets this message even while it is itself the one on screen.
        if (shown_)
            fail = AdError{5, "The ad has already been shown."};
        else if (impl->showing)
            fail = AdError{5, "Another ad is already showing."};
        else if (!e.empty())
            fail = AdError{5, e};
        // Set on failure too, so a refused advert is used up and has to be loaded again.
        shown_ = true;
        if (!fail) {
            // Checking and filling the slot under one lock keeps two threads from both putting an
            // advert up. Ids start at 1.
            session = ++impl->sessions;
            impl->showing = AdNetwork::Impl::Session{
                session,
                self,
                std::move(onReward),
                impl->clock.Now(),
                Rewarding(format_) ? impl->settings.rewardedDuration : impl->settings.duration,
                false};
        }
    }
    if (fail) {
        impl->Tell(self, impl->settings.latency, [err = *fail](const Events& ev) {
            if (ev.failedToOpen) ev.failedToOpen(err);
        });
        return;
    }
    // Opening takes a moment; the countdown runs from the call.
    const bool test = AdNetwork::IsTestUnit(unit_);
    // Opening is capped at 0.05 s: a latency of 0.25 gives 0.05, one of 0.01 gives 0.01. The three
    // events arrive in this order, and a test unit is paid 0.
    impl->Tell(self, std::min(impl->settings.latency, 0.05), [test](const Events& ev) {
        if (ev.opened) ev.opened();
        if (ev.impression) ev.impression();
        if (ev.paid) ev.paid(test ? 0 : 1250, "USD");
    });
    double duration = 0;
    {
        std::lock_guard lock(impl->m);
        duration = impl->showing->duration;
    }
    impl->EarnAfter(duration, session);
}

// ---- network

AdNetwork::AdNetwork(const Clock& clock, const ServiceSettings& settings, std::function<bool()> reachable)
    : impl_(std::make_unique<Impl>(clock, settings, std::move(reachable))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
AdNetwork::~AdNetwork() = default;

// The flag is set before the completion runs, so a load asked from inside the completion counts as
// ready.
void AdNetwork::Initialize(std::function<void()> completion) {
    Impl* impl = impl_.get();
    impl->worker.After(impl->settings.latency, [impl, completion = std::move(completion)] {
        {
            std::lock_guard lock(impl->m);
            impl->initialized = true;
        }
        if (completion) completion();
    });
}

bool AdNetwork::initialized() const {
    std::lock_guard lock(impl_->m);
    return impl_->initialized;
}

// The caller owns the view; the network keeps only a weak pointer, stored under the id that Load
// and Destroy look up.
std::shared_ptr<BannerView> AdNetwork::CreateBanner(const std::string& unitId, AdSize size, AdPosition pos) {
    std::shared_ptr<BannerView> v(new BannerView(*this, unitId, size, pos));
    std::lock_guard lock(impl_->m);
    v->id_ = impl_->nextId++;
    impl_->banners[v->id_] = v;
    return v;
}

// Calls `done` on the worker thread with either an advert and no error, or null and the error.
void AdNetwork::Load(AdFormat format, const std::string& unitId, const AdRequest&, LoadCompletion done) {
    Impl* impl = impl_.get();
    bool ready = false;
    {
        std::lock_guard lock(impl->m);
        ready = impl->initialized;
    }
    impl->worker.After(impl->settings.latency, [this, impl, format, unitId, ready, done = std::move(done)] {
        if (std::optional<AdError> err = impl->LoadOutcome(format, unitId, ready)) {
            if (done) done(nullptr, err);
            return;
        }
        std::shared_ptr<FullScreenAd> ad(
            new FullScreenAd(*this, format, unitId, impl->Response(format, unitId)));
        {
            std::lock_guard lock(impl->m);
            // The advert must be registered before `done` runs: Show finds itself by this id, and
            // would return silently if called from the callback without it.
            ad->id_ = impl->nextId++;
            impl->ads[ad->id_] = ad;
        }
        // Unless `done` keeps the pointer, the advert goes away when this task ends.
        if (done) done(ad, std::nullopt);
    });
}

uint64_t AdNetwork::SubscribeAppState(std::function<void(AppState)> fn) {
    std::lock_guard lock(impl_->m);
    const uint64_t id = impl_->nextId++;
    impl_->appState[id] = std::move(fn);
    return id;
}

// An unknown id is ignored. A notification that has already copied the list may still call the
// function once after this returns.
void AdNetwork::UnsubscribeAppState(uint64_t id) {
    std::lock_guard lock(impl_->m);
    impl_->appState.erase(id);
}

void AdNetwork::NotifyAppState(AppState s) {
    Impl* impl = impl_.get();
    // The test setting's time away: the calendar has moved on by the return to the foreground.
    // The clock is the runtime's own; the services only read it otherwise.
    if (s == AppState::Background && impl->settings.clockOffset > 0)
        const_cast<Clock&>(impl->clock).AdvanceWall(impl->settings.clockOffset);
    // Queued after the calendar has moved, so listeners told of the background already see the
    // later time. They run from a copy, which lets them subscribe or unsubscribe as they are
    // called.
    impl->worker.After(0, [impl, s] {
        std::vector<std::function<void(AppState)>> fns;
        {
            std::lock_guard lock(impl->m);
            for (auto& [id, fn] : impl->appState) fns.push_back(fn);
        }
        for (auto& fn : fns) fn(s);
    });
}

std::optional<ShowingAd> AdNetwork::Showing() const {
    std::lock_guard lock(impl_->m);
    if (!impl_->showing) return std::nullopt;
    const auto& s = *impl_->showing;
    ShowingAd out;
    out.format = s.ad->format_;
    out.unitId = s.ad->unit_;
    out.test = IsTestUnit(s.ad->unit_);
    out.earned = s.earned;
    // Started at 100 with 15 seconds to run, at 104 this gives 11. It stops at 0 when the time is
    // up but the reward task has not run yet.
    out.remaining = s.earned ? 0.0 : std::max(0.0, s.started + s.duration - impl_->clock.Now());
    return out;
}

// Closing before the countdown ends forfeits the reward. The slot is freed before the closed event
// is queued, so its handler can show the next advert.
bool AdNetwork::Close() {
    Impl* impl = impl_.get();
    std::shared_ptr<FullScreenAd> ad;
    {
        std::lock_guard lock(impl->m);
        if (!impl->showing) return false;
        ad = impl->showing->ad;
        impl->showing.reset();
    }
    impl->Tell(ad, 0, [](const FullScreenAd::Events& ev) {
        if (ev.closed) ev.closed();
    });
    return true;
}

// The advert stays on screen, so it can be clicked more than once.
bool AdNetwork::Click() {
    Impl* impl = impl_.get();
    std::shared_ptr<FullScreenAd> ad;
    {
        std::lock_guard lock(impl->m);
        if (!impl->showing) return false;
        ad = impl->showing->ad;
    }
    impl->Tell(ad, 0, [](const FullScreenAd::Events& ev) {
        if (ev.clicked) ev.clicked();
    });
    return true;
}

// Cuts the duration to the time already run, so `remaining` reads 0 at once: started at 100, now
// 104, the duration becomes 4. If the reward was already earned this still returns true, but
// nothing is paid again.
bool AdNetwork::FinishCountdown() {
    Impl* impl = impl_.get();
    uint64_t session = 0;
    {
        std::lock_guard lock(impl->m);
        if (!impl->showing) return false;
        session = impl->showing->id;
        impl->showing->duration = impl->clock.Now() - impl->showing->started;
    }
    impl->EarnAfter(0, session);
    return true;
}

// Lists the banners in order of creation, leaving out those not loaded, not shown or no longer
// owned.
std::vector<AdNetwork::VisibleBanner> AdNetwork::VisibleBanners() const {
    std::vector<VisibleBanner> out;
    std::lock_guard lock(impl_->m);
    for (auto& [id, w] : impl_->banners)
        if (auto v = w.lock(); v && v->loaded_ && v->shown_ && !v->destroyed_)
            out.push_back({id, v->unit_, v->size_, v->position_, IsTestUnit(v->unit_)});
    return out;
}

// One lock covers the whole snapshot, so its parts agree. Calling Showing() from here would lock
// the same mutex twice.
json AdNetwork::Describe() const {
    std::lock_guard lock(impl_->m);
    json out = {{"initialized", impl_->initialized}};
    json banners = json::array();
    for (auto& [id, w] : impl_->banners)
        if (auto v = w.lock())
            banners.push_back({{"unit", v->unit_},
                               {"size", {v->size_.width, v->size_.height}},
                               {"position", ToString(v->position_)},
                               {"loaded", v->loaded_},
                               {"shown", v->shown_},
                               {"visible", v->loaded_ && v->shown_}});
    out["banners"] = banners;
    // Each full-screen format gets its list even when it is empty, so a reader can rely on the
    // key.
    for (AdFormat f :
         {AdFormat::Interstitial, AdFormat::AppOpen, AdFormat::Rewarded, AdFormat::RewardedInterstitial}) {
        json list = json::array();
        for (auto& [id, w] : impl_->ads)
            if (auto a = w.lock(); a && a->format_ == f)
                list.push_back(
                    {{"unit", a->unit_}, {"canShow", !a->shown_ && !a->destroyed_}, {"shown", a->shown_}});
        out[ToString(f)] = list;
    }
    if (impl_->showing) {
        const auto& s = *impl_->showing;
        out["showing"] = {
            {"format", ToString(s.ad->format_)},
            {"unit", s.ad->unit_},
            {"earned", s.earned},
            {"remaining", s.earned ? 0.0 : std::max(0.0, s.started + s.duration - impl_->clock.Now())}};
    } else {
        out["showing"] = nullptr;
    }
    return out;
}

void AdNetwork::Settle() { impl_->worker.Settle(); }

}  // namespace services
