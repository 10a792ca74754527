#include "app/auto_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "driver_reply.h"

namespace app {

// Its own namespace: the batched build compiles this file together with the scripted player's.
namespace tester {
namespace {

constexpr int kTick = 5;              // frames per decision
constexpr double kNear = 5.0;         // [m] closer than this to him is never safe, wall or not
constexpr double kSightRange = 9.5;   // [m] within this, and in his view, he might notice
constexpr double kLookAhead = 6.0;    // [m] of the planned way checked against where he is
constexpr double kStalled = 20.0;     // [s] on one goal, held off by his view, before a way round
constexpr double kOffHisBeat = 6.0;   // [m] a way round keeps this far from where he has walked
constexpr double kApproach = 4.0;     // [m] round the goal, where any way has to go
constexpr double kDare = 45.0;        // [s] on one goal before his view is feared only as near as he notices
constexpr double kPastGoal = 4.0;     // [m] a thing this close to the trail's end is its goal
constexpr double kNoticedSight = 19;  // [m] his sight once he has noticed the player
constexpr double kSprint = 5.5;       // [m/s] the player's sprint
constexpr double kEyes = 1.6;         // [m] his eyes and the player's, above the feet

using reply::Flag;
using reply::Get;
using reply::Ground;
using reply::Text;
V3 Lerp(V3 a, V3 b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
json J(V3 v) { return json::array({v.x, v.y, v.z}); }
bool Contains(const std::string& text, const char* word) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower.find(word) != std::string::npos;
}

struct Thing {
    std::string path, tag;
    V3 at;
};

// The zones a person walks into to move a task on; the car's own zones are for driving into.
const char* const kWalkIn[] = {"out", "cin", "Poison", "ENDPOINT", "GAMECOMPLETE"};

class Tester {
  public:
    Tester(ScriptedPlayer& g, TryResult& r) : g_(g), r_(r) {}

    void Play(double wait, double limit) {
        Tick(1);
        const double start = time_;
        for (;;) {
            if (!Refresh()) {
                r_.last = "the game stopped answering";
                break;
            }
            r_.gameTime = time_ - start;
            const json& dialogs = Get(s_, "dialogs");
            if (Flag(dialogs, "complete") || Flag(dialogs, "gameComplete")) {
                r_.finished = true;
                break;
            }
            if (Flag(dialogs, "failed")) {
                ++r_.catches;
                r_.last = "caught: " + task_;
                break;
            }
            if (r_.gameTime > limit) {
                r_.last = "out of time: " + task_;
                break;
            }
            if (g_.Shown("ServicesOverlay/FullScreenAd")) {
                g_.DismissAdverts();
                continue;
            }
            if (g_.Shown("Canvas/KeyPopUp")) {  // the key found: OK (E)
                Press("Interact");
                continue;
            }
            Count();
            Learn();
            Trace();
            if (Danger()) continue;
            if (r_.gameTime < wait || time_ < busyUntil_) {
                Hold();
                continue;
            }
            if (Flag(s_, "inCar")) {
                Drive();
                continue;
            }
            if (!small_.empty()) {
                Shoot();
                continue;
            }
            Pursue();
        }
        g_.Input({{"move", {0, 0}}, {"look", {0, 0}}, {"buttons", {{"Sprint", false}}}});
        if (r_.finished) r_.last = task_;
    }

  private:
    // PLAYTEST_TRACE=1: a line a second on stderr, to see what the tester was about.
    static bool Tracing() {
        static const bool on = std::getenv("PLAYTEST_TRACE") != nullptr;
        return on;
    }
    void Trace() {
        if (!Tracing() || time_ < traced_ + 1.0) return;
        traced_ = time_;
        const std::string noticed =
            noticed_ ? " (noticed, sight " +
                           std::to_string(static_cast<int>(std::min(kNoticedSight, unseenAt_))) + ")"
                     : "";
        std::fprintf(stderr, "L%d %5.1f me %.1f %.1f him %s%s %.1f %.1f | %s | %s\n", r_.level, time_, me_.x,
                     me_.z, hisState_.c_str(), noticed.c_str(), him_.x, him_.z, note_.c_str(), task_.c_str());
    }

    // ---- what is seen

    bool Refresh() {
        s_ = g_.State();
        if (!s_.is_object()) return false;
        task_ = Text(s_, "taskStatement");
        me_ = ToV3(Get(Get(s_, "player"), "position"));
        himActive_ = false;
        small_.clear();
        const json& enemies = Get(s_, "enemies");
        if (enemies.is_array())
            for (const json& e : enemies) {
                const std::string path = Text(e, "path");
                const V3 at = ToV3(Get(e, "position"));
                if (path.find("small") != std::string::npos) {
                    small_.push_back(at);
                } else if (!himActive_) {
                    himActive_ = true;
                    him_ = at;
                    hisState_ = Text(e, "state");
                    noticed_ = Flag(e, "detectionStarted");
                    // Where he is heading, as a person watching him sees it: his last second.
                    if (time_ - seenAt_ >= 1.0) {
                        const double dt = time_ - seenAt_;
                        heading_ = seenAt_ < 0 || dt > 3
                                       ? V3{}
                                       : V3{(at.x - seenFrom_.x) / dt, 0, (at.z - seenFrom_.z) / dt};
                        moved_ = Ground(at, seenFrom_);
                        // How fast he runs, as seen: the flight plans with it.
                        if (seenAt_ >= 0 && dt <= 3 && hisState_ == "Chasing")
                            runRatio_ = std::clamp(std::max(runRatio_, moved_ / dt / kSprint), 0.7, 1.0);
                        seenAt_ = time_;
                        seenFrom_ = at;
                    }
                    Watch(at);
                }
            }
        return true;
    }

    // Where he walks on his round (not where a chase took him), as a person watching learns it.
    void Watch(V3 at) {
        if (hisState_ != "Patrolling" && hisState_ != "Idle") return;
        for (const V3& b : beat_)
            if (Ground(b, at) < 1.0) return;
        beat_.push_back(at);
    }
    double FromHisBeat(V3 p) const {
        double d = 1e9;
        for (const V3& b : beat_) d = std::min(d, Ground(b, p));
        return d;
    }

    // Chases begun and given up, from his state as it changes.
    void Count() {
        const std::string now = himActive_ ? hisState_ : std::string();
        const bool was = countedState_ == "Chasing" || countedState_ == "Attack";
        const bool is = now == "Chasing" || now == "Attack";
        if (is && !was) ++r_.seen;
        if (was && !is && !now.empty()) ++r_.escapes;
        countedState_ = now;
    }

    // How near he came, in plain view, without noticing the player: a person learns his reach.
    // And once he has noticed, how near he stood with the player a second in his plain view and
    // did not give chase: his eyes reach no further than that.
    void Learn() {
        const bool chasing = hisState_ == "Chasing" || hisState_ == "Attack";
        if (!himActive_ || chasing || hiding_) {
            inViewSince_ = -1;
            return;
        }
        const double d = Ground(me_, him_);
        if (!noticed_) {
            if (d < unnoticedAt_ && !Hidden(him_, me_)) unnoticedAt_ = d;
            return;
        }
        if (d >= std::min(kNoticedSight, unseenAt_) || Hidden(him_, me_)) {
            inViewSince_ = -1;
            return;
        }
        if (inViewSince_ < 0) {
            inViewSince_ = time_;
            inViewFar_ = d;
        }
        inViewFar_ = std::max(inViewFar_, d);
        if (time_ - inViewSince_ >= 1.0) {
            unseenAt_ = inViewFar_;
            inViewSince_ = -1;
        }
    }

    std::vector<Thing> Tagged(const char* tag) {
        std::vector<Thing> out;
        const json r = g_.Cmd({{"cmd", "find"}, {"tag", tag}, {"activeOnly", true}});
        if (r.is_array())
            for (const json& o : r) out.push_back({Text(o, "path"), tag, ToV3(Get(o, "position"))});
        return out;
    }

    // Whether a straight line from his eyes to `p` (a head height above it) meets a wall first.
    bool Hidden(V3 from, V3 p) {
        const V3 eye{from.x, from.y + kEyes, from.z};
        const V3 to{p.x, p.y + kEyes, p.z};
        const V3 d{to.x - eye.x, to.y - eye.y, to.z - eye.z};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (len < 0.01) return false;
        const json hit = g_.Cmd({{"cmd", "raycast"},
                                 {"origin", J(eye)},
                                 {"direction", J(d)},
                                 {"maxDistance", len},
                                 {"layerMask", 1},
                                 {"includeTriggers", false}});
        if (!hit.is_object()) return false;
        const std::string what = Text(hit, "object");
        return what.rfind("Player", 0) != 0 && what.rfind("IceCreamMan", 0) != 0;
    }

    // Where he will be in two seconds if he keeps walking as he does.
    V3 Ahead() const { return {him_.x + 2 * heading_.x, him_.y, him_.z + 2 * heading_.z}; }

    // Where he would notice someone standing at `p` now, or in a moment where he walks to.
    bool Exposed(V3 p) {
        if (!himActive_) return false;
        // Once he has noticed the player near, his eyes reach across the level; before that, as
        // near as he has been seen to come without noticing, and a step more, is safe enough.
        // Held off one goal for long, a person takes a chance where he is not near.
        const bool dare = time_ - stallSince_ > kDare && Ground(stallFor_, goal_) < 0.3;
        const double range = noticed_ && !dare ? std::min(kNoticedSight, unseenAt_)
                                               : std::min(kSightRange, unnoticedAt_ + 1.0);
        for (const V3 from : {him_, Ahead()}) {
            const double d = Ground(p, from);
            if (d < kNear || (d < range && !Hidden(from, p))) return true;
        }
        return false;
    }

    // Chasing by his state, yet standing where he stands for a while and not near: he is not
    // coming, and the player goes on with the task, keeping away from him all the same.
    bool Chased() const {
        if (hisState_ != "Chasing" && hisState_ != "Attack") return false;
        return moved_ > 0.3 || Ground(me_, him_) < 6;
    }

    // ---- input

    void Tick(int frames) {
        const json r = g_.Cmd({{"cmd", "step"}, {"frames", frames}});
        const json& t = Get(r, "time");
        if (t.is_number()) time_ = t.get<double>();
    }
    void Press(const char* button) {
        g_.Input({{"move", {0, 0}}, {"look", {0, 0}}, {"buttons", {{button, true}}}});
        Tick(1);
        g_.Input({{"buttons", {{button, false}}}});
        Tick(2);
    }
    void Hold() {
        g_.Input({{"move", {0, 0}}, {"look", {0, 0}}, {"buttons", {{"Sprint", false}}}});
        Tick(kTick);
    }
    // One tick towards `p`: turn while walking, slow down in sharp turns, the view brought level
    // again (a look input up lowers the pitch figure; the hammer night fails on a look at the floor).
    void Steer(V3 p, bool sprint, double slowWithin = 1.0) {
        const double want = Deg(std::atan2(p.x - me_.x, p.z - me_.z));
        const double d = Wrap(want - g_.Look("yaw"));
        double fwd = std::abs(d) < 35 ? 1.0 : 0.15;
        if (Ground(p, me_) < slowWithin) fwd = std::min(fwd, 0.5);
        g_.Input({{"move", {0, fwd}},
                  {"look", {std::clamp(d / 3, -10.0, 10.0), g_.Look("pitch") / 10}},
                  {"buttons", {{"Sprint", sprint}}}});
        Tick(kTick);
    }

    // ---- the way

    std::optional<std::vector<V3>> Path(V3 from, V3 to) {
        const json r = g_.Reply({{"cmd", "navPath"}, {"from", J(from)}, {"to", J(to)}});
        if (!Flag(r, "ok")) return std::nullopt;  // no way there: not a fault of the game
        std::vector<V3> out;
        const json& res = Get(r, "result");
        if (res.is_array())
            for (const json& c : res) out.push_back(ToV3(c));
        if (out.empty()) return std::nullopt;
        return out;
    }
    static double Length(V3 from, const std::vector<V3>& path) {
        double len = 0;
        V3 a = from;
        for (const V3& c : path) {
            len += Ground(a, c);
            a = c;
        }
        return len;
    }
    // Points along the way every metre, up to `ahead` metres.
    std::vector<V3> Along(const std::vector<V3>& path, size_t from, double ahead) {
        std::vector<V3> out;
        V3 a = me_;
        double done = 0;
        for (size_t i = from; i < path.size() && done < ahead; ++i) {
            const double seg = Ground(a, path[i]);
            for (double t = 1; t <= seg && done + t <= ahead; t += 1)
                out.push_back(Lerp(a, path[i], t / seg));
            done += seg;
            a = path[i];
        }
        if (done < ahead && from < path.size()) out.push_back(path.back());
        return out;
    }

    // Walks the planned way towards `target`; true once within `radius` of it. Waits where it
    // stands while the next stretch passes through his view, and opens a door it walks into.
    bool GoTo(V3 target, double radius) {
        if (Ground(me_, target) < radius) {
            Hold();
            return true;
        }
        if (Ground(target, stallFor_) > 0.3) {
            stallFor_ = target;
            stallSince_ = time_;
            via_.reset();
        }
        // A way round chosen for this goal leads through its point first.
        if (via_ && (time_ > viaUntil_ || Ground(me_, *via_) < 0.8)) via_.reset();
        const V3 aim = via_ ? *via_ : target;
        if (Ground(aim, goal_) > 0.3 || time_ > planned_ + 1.5 || corner_ >= path_.size()) {
            goal_ = aim;
            planned_ = time_;
            corner_ = 0;
            path_ = Path(me_, aim).value_or(std::vector<V3>{aim});
        }
        while (corner_ + 1 < path_.size() && Ground(me_, path_[corner_]) < 0.35) ++corner_;
        // The way ends short of a thing on the furniture: as near as the mesh goes is there.
        if (!via_ && corner_ + 1 >= path_.size() && Ground(me_, path_.back()) < 0.35) {
            Hold();
            return true;
        }
        if (himActive_)
            for (const V3& p : Along(path_, corner_, kLookAhead))
                if (Exposed(p)) {
                    note_ = "waiting: the way is in his view";
                    // Long held off this goal by his view: a person looks for another way, one
                    // that keeps clear of where he has been seen walking.
                    if (!via_ && time_ - stallSince_ > kStalled && time_ > nextWayRound_) {
                        nextWayRound_ = time_ + 5.0;
                        if (WayRound(target)) {
                            planned_ = -1;
                            note_ = "going the way round";
                        }
                    }
                    Hold();
                    return false;
                }
        if (time_ < detourUntil_ && Ground(me_, detour_) > 0.3) {
            if (!Stuck()) Steer(detour_, false, 0.0);
            return false;
        }
        if (Stuck()) return false;
        if (time_ > detourUntil_ + 3) stuckCount_ = 0;
        const bool last = corner_ + 1 >= path_.size();
        Steer(path_[corner_], false, last ? 1.0 : 0.0);
        return false;
    }

    // Points along a way from `from` every metre.
    static std::vector<V3> Samples(V3 from, const std::vector<V3>& path) {
        std::vector<V3> out;
        V3 a = from;
        for (const V3& c : path) {
            const double seg = Ground(a, c);
            for (double t = 1; t <= seg; t += 1) out.push_back(Lerp(a, c, t / seg));
            out.push_back(c);
            a = c;
        }
        return out;
    }

    // Another way to `target`, through a point of the floor round about, every step of it (but
    // the last few metres to the goal, which any way walks) clear of where he has been seen
    // walking and out of his view now. The shortest such way is taken; false when there is none.
    bool WayRound(V3 target) {
        const auto direct = Path(me_, target);
        if (!direct) return false;
        const V3 end = direct->back();
        const double directLen = Length(me_, *direct);
        auto clear = [&](const std::vector<V3>& points) {
            for (const V3& q : points) {
                if (Ground(q, end) < kApproach) continue;
                if (FromHisBeat(q) < kOffHisBeat || Ground(q, him_) < kOffHisBeat + 2) return false;
            }
            return true;
        };
        double best = 1e9;
        std::optional<V3> chosen;
        for (double radius : {6.0, 11.0, 17.0, 24.0})
            for (int k = 0; k < 16; ++k) {
                const double a = k * M_PI / 8;
                const V3 p{me_.x + radius * std::sin(a), me_.y, me_.z + radius * std::cos(a)};
                const auto leg1 = Path(me_, p);
                if (!leg1 || Ground(leg1->back(), p) > 1.5 || Ground(leg1->back(), me_) < 3) continue;
                const V3 via = leg1->back();
                const double len1 = Length(me_, *leg1);
                if (len1 >= best) continue;
                const auto leg2 = Path(via, target);
                if (!leg2 || Ground(leg2->back(), end) > 1.0) continue;
                const double len = len1 + Length(via, *leg2);
                if (len >= best || len > 3 * directLen + 30) continue;
                const std::vector<V3> steps1 = Samples(me_, *leg1);
                if (!clear(steps1) || !clear(Samples(via, *leg2))) continue;
                if (std::any_of(steps1.begin(), steps1.end(), [&](const V3& q) { return Exposed(q); }))
                    continue;
                best = len;
                chosen = via;
            }
        if (Tracing()) {
            if (chosen)
                std::fprintf(stderr, "way round via %.1f %.1f, %.0f m (direct %.0f m)\n", chosen->x,
                             chosen->z, best, directLen);
            else
                std::fprintf(stderr, "no way round (%zu points of his beat)\n", beat_.size());
        }
        if (!chosen) return false;
        via_ = chosen;
        viaUntil_ = time_ + 10 + best / 2.0;
        return true;
    }

    // Not getting anywhere for a second while walking: a closed door is opened, anything else
    // is walked round with a step to the side.
    bool Stuck() {
        if (time_ - stuckCheck_ < 1.0) return false;
        const bool stuck = Ground(me_, stuckFrom_) < 0.25;
        stuckCheck_ = time_;
        stuckFrom_ = me_;
        if (!stuck) return false;
        const std::string tag = Text(g_.Aim(), "tag");
        if (tag == "Door" || tag == "Drawer") {
            Press("Interact");
            busyUntil_ = time_ + 2.2;
            return true;
        }
        // Something the mesh does not know of (a parked van): round it to one side, a little
        // further each time, then to the other.
        ++stuckCount_;
        if (stuckCount_ % 4 == 0) side_ = -side_;
        const double yaw = g_.Look("yaw") * M_PI / 180, far = 1.0 + 0.8 * (stuckCount_ % 4);
        detour_ = {me_.x + side_ * far * std::cos(yaw) - 0.6 * std::sin(yaw), me_.y,
                   me_.z - side_ * far * std::sin(yaw) - 0.6 * std::cos(yaw)};
        detourUntil_ = time_ + 1.5;
        planned_ = -1;
        return true;
    }

    // ---- danger

    // Chased: run out of his sight, far from him. Too near (or in view and close): walk away
    // before he notices. True when this tick went to that.
    bool Danger() {
        if (hiding_) return StayHidden();
        if (!himActive_) return false;
        const bool chased = Chased();
        if (!chased && !Exposed(me_)) return false;
        note_ = chased ? "fleeing" : "keeping away";
        // A locker near by, reached before he is there and while he does not see the player go in.
        // Chased, only into one he cannot see the player step into (GoHide picks it).
        if (GoHide(chased)) return true;
        if (time_ > fleePlanned_ + (chased ? 0.4 : 0.8) || fleeCorner_ >= flee_.size()) PlanFlight(chased);
        while (fleeCorner_ + 1 < flee_.size() && Ground(me_, flee_[fleeCorner_]) < 0.4) ++fleeCorner_;
        if (fleeCorner_ < flee_.size())
            Steer(flee_[fleeCorner_], true, 0.0);
        else
            Hold();
        planned_ = -1;  // the task's way is planned afresh afterwards
        return true;
    }

    // ---- hiding places (lockers: the pick-up key steps in and out)

    struct Locker {
        std::string path;
        V3 at, outside;
    };
    std::vector<Locker> Lockers() {
        std::vector<Locker> out;
        // Asked as a question: a build without hiding places refuses the type, which is no fault.
        const json r = g_.Reply({{"cmd", "find"}, {"component", "HidingPlace"}, {"activeOnly", true}});
        if (!Flag(r, "ok") || !Get(r, "result").is_array()) return out;
        for (const json& o : Get(r, "result")) {
            const std::string path = Text(o, "path");
            const json door = g_.Reply({{"cmd", "find"}, {"path", path + "/Outside"}});
            const json& found = Get(door, "result");
            if (!found.is_array() || found.empty()) continue;
            out.push_back({path, ToV3(Get(o, "position")), ToV3(Get(found[0], "position"))});
        }
        return out;
    }

    bool GoHide(bool chased) {
        if (time_ < noLockerUntil_) return false;
        std::optional<Locker> best;
        std::vector<V3> way;
        double shortest = 1e9;
        for (const Locker& l : Lockers()) {
            const auto path = Path(me_, l.outside);
            // A place stands close before its door: as near as the floor goes will do, the door
            // is opened from there.
            if (!path || Ground(path->back(), l.outside) > 1.2) continue;
            const double len = Length(me_, *path);
            bool safe = false;
            FlightScore(*path, &safe);
            // Not seen yet: a way that passes him closer than now (or than his reach), past the
            // first steps, would be seen; a locker at hand is taken all the same.
            if (!chased) {
                const double keep = std::max(kNear + 1, std::min(Ground(me_, him_), 8.0));
                for (const V3& q : Along(*path, 0, 12))
                    if (Ground(q, me_) > 3 && (Ground(q, him_) < keep || Ground(q, Ahead()) < keep))
                        safe = false;
            }
            // Chased: a locker he cannot see the player step into, and not one at his side.
            if (chased && (!Hidden(him_, l.outside) || Ground(him_, l.outside) < 5)) safe = false;
            if (safe && len < 12 && len < shortest) {
                shortest = len;
                best = l;
                way = *path;
            }
        }
        if (!best) {
            noLockerUntil_ = time_ + 1.0;  // none within reach: ask again in a second
            return false;
        }
        note_ = "to the locker " + best->path;
        if (Ground(me_, way.back()) > 0.5) {
            size_t k = 0;
            while (k + 1 < way.size() && Ground(me_, way[k]) < 0.35) ++k;
            Steer(way[k], true, 0.8);
            return true;
        }
        g_.Face({best->at.x, 1.15, best->at.z}, true);
        if (Flag(g_.Aim(), "pickUpShown")) {
            Press("Interact");
            hiding_ = true;
            hidSince_ = time_;
            hidingIn_ = best->path;
        } else {
            noLockerUntil_ = time_ + 3.0;  // it does not open from here
        }
        return true;
    }

    // Inside: out again once he has walked off (or given up), or when he has come to pull the
    // player out.
    bool StayHidden() {
        note_ = "hiding in " + hidingIn_;
        // While he is still walking this way, only once he is a little further off.
        const bool coming = Ground(Ahead(), me_) < Ground(him_, me_) - 0.5;
        const bool gone =
            !himActive_ || (!Chased() && Ground(me_, him_) > (coming ? 12 : 10) && !Exposed(me_));
        if (gone || time_ - hidSince_ > 40) {
            Press("Interact");
            hiding_ = false;
            noLockerUntil_ = time_ + 5.0;
            return true;
        }
        Hold();
        return true;
    }

    // The reachable point the player gets to furthest ahead of him, out of his sight where there
    // is one, on a way he cannot cut off: at every point of it, he is further from it than he can
    // run while the player sprints there (at the speed he has been seen to run). A way once
    // chosen is kept while it stays that good, so the player does not dither.
    double FlightScore(const std::vector<V3>& path, bool* safe, double* margin = nullptr) {
        const V3 end = path.back();
        double s = 0, least = 1e9;
        V3 prev = me_;
        for (const V3& q : Along(path, 0, 40)) {
            s += Ground(prev, q);
            prev = q;
            least = std::min(least, Ground(q, him_) - runRatio_ * s);
        }
        *safe = least > 2.0;
        if (margin) *margin = least;
        // From where he is and from where he is walking to.
        double hisWay = 1e9;
        for (const V3 from : {him_, Ahead()}) {
            const auto his = Path(from, end);
            hisWay = std::min(hisWay, his ? Length(from, *his) : Ground(from, end));
        }
        double score = hisWay - runRatio_ * Length(me_, path);
        if (*safe && Hidden(him_, end)) score += 6;
        return score;
    }

    void PlanFlight(bool chased) {
        fleePlanned_ = time_;
        double best = -1e9, bestUnsafe = -1e9, nearestCover = 1e9;
        std::vector<V3> bestPath, unsafePath, cover;
        for (double radius : {3.0, 6.0, 11.0, 17.0})
            for (int k = 0; k < 16; ++k) {
                const double a = k * M_PI / 8;
                const V3 p{me_.x + radius * std::sin(a), me_.y, me_.z + radius * std::cos(a)};
                const auto path = Path(me_, p);
                if (!path || Ground(path->back(), me_) < 2.5) continue;
                bool safe = false;
                double margin = 0;
                double score = FlightScore(*path, &safe, &margin);
                if (!safe) score = margin;  // no safe way: the one he comes least close to
                // Not seen yet: the nearest place out of his view (now and where he walks to) is best.
                // Cover he is walking to is no cover: it is kept beyond his reach of him and of where he
                // goes.
                bool clear =
                    Ground(path->back(), him_) > kNear + 3 && Ground(path->back(), Ahead()) > kNear + 3;
                // And the way there keeps out of his reach too.
                if (!chased && clear)
                    for (const V3& q : Along(*path, 0, 17))
                        if (Ground(q, him_) < kNear + 1 || Ground(q, Ahead()) < kNear + 1) clear = false;
                if (!chased && safe && clear && Length(me_, *path) < nearestCover && !Exposed(path->back())) {
                    nearestCover = Length(me_, *path);
                    cover = *path;
                }
                double& b = safe ? best : bestUnsafe;
                if (score > b) {
                    b = score;
                    (safe ? bestPath : unsafePath) = *path;
                }
            }
        if (!cover.empty()) {
            flee_ = cover;
            fleeCorner_ = 0;
            return;
        }
        // The way already taken, from here on.
        if (fleeCorner_ < flee_.size() && Ground(me_, flee_.back()) > 1.5) {
            if (auto kept = Path(me_, flee_.back())) {
                bool safe = false;
                const double score = FlightScore(*kept, &safe) + 3;
                if (safe && score >= best) {
                    flee_ = *kept;
                    fleeCorner_ = 0;
                    return;
                }
            }
        }
        flee_ = bestPath.empty() ? unsafePath : bestPath;
        fleeCorner_ = 0;
    }

    // ---- the tasks

    void Drive() {
        std::vector<Thing> zones = Tagged("stop");
        for (Thing& t : Tagged("Complete")) zones.push_back(t);
        const json found = g_.Cmd({{"cmd", "find"}, {"component", "EndPointCar"}, {"activeOnly", true}});
        const json cars = found.is_array() ? found : json::array();
        if (zones.empty() || cars.empty()) {
            note_ = "in the van, nowhere to drive";
            Hold();
            return;
        }
        const json& car = cars[0];
        note_ = "driving";
        const V3 at = ToV3(Get(car, "position"));
        const double yaw = ToV3(Get(car, "rotation")).y;
        const Thing& zone = *std::min_element(
            zones.begin(), zones.end(),
            [&](const Thing& a, const Thing& b) { return Ground(a.at, at) < Ground(b.at, at); });
        const double d = Wrap(Deg(std::atan2(zone.at.x - at.x, zone.at.z - at.z)) - yaw);
        // Backing off a wall the van has run into.
        if (time_ - stuckCheck_ > 2.0) {
            const bool stuck = Ground(at, carFrom_) < 0.5;
            stuckCheck_ = time_;
            carFrom_ = at;
            if (stuck) {
                g_.Input({{"move", {d > 0 ? -1 : 1, -1}}});
                Tick(60);
                return;
            }
        }
        g_.Input({{"move", {std::clamp(d / 20, -1.0, 1.0), 1}}});
        Tick(kTick);
    }

    void Shoot() {
        const V3 s = *std::min_element(small_.begin(), small_.end(),
                                       [&](V3 a, V3 b) { return Ground(a, me_) < Ground(b, me_); });
        g_.Flick({s.x, 0.6, s.z});
        g_.Input({{"move", {0, Ground(s, me_) < 3 ? -1 : 0}}, {"buttons", {{"Fire", true}}}});
        Tick(1);
        g_.Input({{"move", {0, 0}}, {"buttons", {{"Fire", false}}}});
        Tick(12);
    }

    // The thing the task is about: near the end of the lit trail, or with no trail lit, an item
    // in view (the things a task line asks to take or throw), or the van when the line says so.
    std::optional<Thing> Goal(std::optional<V3>& trailEnd) {
        note_.clear();
        std::vector<Thing> things;
        for (const char* tag : {"pick", "throw", "car"})
            for (Thing& t : Tagged(tag)) things.push_back(t);
        for (const char* tag : kWalkIn)
            for (Thing& t : Tagged(tag)) things.push_back(t);
        const std::vector<V3> trail = LitTrail();
        trailEnd.reset();
        if (!trail.empty()) {
            trailEnd = trail.back();
            note_ = "trail to " + std::to_string(trailEnd->x) + " " + std::to_string(trailEnd->z);
            std::optional<Thing> best;
            for (const Thing& t : things)
                if (Ground(t.at, *trailEnd) < kPastGoal &&
                    (!best || Ground(t.at, *trailEnd) < Ground(best->at, *trailEnd)))
                    best = t;
            return best;
        }
        const bool wantsCar = Contains(task_, "van") || Contains(task_, "drive") || Contains(task_, "car");
        std::optional<Thing> best;
        for (const Thing& t : things) {
            const bool item = t.tag == "pick" || t.tag == "throw" || (t.tag == "car" && wantsCar);
            if (item && (!best || Ground(t.at, me_) < Ground(best->at, me_))) best = t;
        }
        return best;
    }

    // The prints of the first lit trail not walked to its end for an earlier task, in order. A
    // trail stays lit now and then after its task (the van's, once driven): it leads nowhere new.
    std::vector<V3> LitTrail() {
        std::map<std::string, std::map<int, V3>> trails = g_.LitPrints();
        for (auto& [path, prints] : trails) {
            const V3 end = prints.rbegin()->second;
            // Walked to its end for an earlier task: stale.
            if (Ground(me_, end) < 1.2 && !walked_.count(path)) walked_[path] = task_;
            if (walked_.count(path) && walked_[path] != task_) continue;
            std::vector<V3> out;
            for (auto& [n, at] : prints) out.push_back(at);
            return out;
        }
        return {};
    }

    void Pursue() {
        std::optional<V3> trailEnd;
        const std::optional<Thing> goal = Goal(trailEnd);
        if (!goal) {
            note_ += trailEnd ? " / trail" : "nothing to do";
            if (trailEnd)
                GoTo(*trailEnd, 0.5);
            else
                Hold();  // a cut-scene, or nothing to do yet
            return;
        }
        const Thing& t = *goal;
        note_ += " / " + t.tag + " " + t.path;
        if (t.tag == "pick") {
            Take(t);
        } else if (t.tag == "throw") {
            Throw(t);
        } else if (t.tag == "car") {
            if (g_.Shown("Canvas/Controls/GetInCar")) {
                Press("Interact");
                busyUntil_ = time_ + 0.6;
            } else {
                GoTo(t.at, 0.4);
            }
        } else {
            GoTo(t.at, 0.25);  // a zone: walk into it
        }
    }

    // Up to the item, look at it, and press E on what the hand meets: the item, or the drawer or
    // door in front of it.
    void Take(const Thing& t) {
        int& tries = attempts_[t.path];
        const double reach = tries < 3 ? 0.75 : 0.45;
        if (!GoTo(t.at, reach)) return;
        // Then straight at it, as near as the furniture lets a person come.
        if (Ground(me_, t.at) > reach && nudges_ < 12 && Ground(me_, nudgedFrom_) > 0.02) {
            ++nudges_;
            nudgedFrom_ = me_;
            Steer(t.at, false, 2.0);
            return;
        }
        nudges_ = 0;
        nudgedFrom_ = {1e9, 0, 1e9};
        // An item in a closed drawer: look at the drawer's front first.
        V3 look = t.at;
        const size_t slash = t.path.rfind('/');
        if (slash != std::string::npos) {
            const json holder = g_.Find(t.path.substr(0, slash));
            if (Text(holder, "tag") == "Drawer" && tries % 2 == 0) {
                const V3 d = ToV3(Get(holder, "position"));
                const double len = std::max(0.01, Ground(d, me_));
                look = {d.x + (me_.x - d.x) / len * 0.25, d.y, d.z + (me_.z - d.z) / len * 0.25};
            }
        }
        g_.Face(look, true);
        const json aim = g_.Aim();
        const std::string tag = Text(aim, "tag");
        note_ += " / aim " + Text(aim, "object") + " " + tag + (Flag(aim, "pickUpShown") ? " shown" : "");
        if ((tag == "pick" && Flag(aim, "pickUpShown")) || tag == "Drawer" || tag == "Door") {
            Press("Interact");
            busyUntil_ = time_ + (tag == "pick" ? 0.3 : 2.3);
        } else {
            ++tries;
            if (tries % 4 == 3) {  // from another side
                side_ = -side_;
                g_.Input({{"move", {side_, -0.5}}, {"look", {0, 0}}});
                Tick(25);
            }
        }
    }

    // A loose door is thrown the way the player looks: stand on its far side from the door that
    // blocks the way and throw it over towards that one.
    void Throw(const Thing& t) {
        const json at = g_.Cmd({{"cmd", "find"}, {"component", "DoorThrow"}});
        V3 target{t.at.x, 0, t.at.z + 1};
        if (at.is_array())
            for (const json& d : at)
                if (Flag(d, "activeInTree")) target = ToV3(Get(d, "position"));
        const double len = std::max(0.01, Ground(target, t.at));
        const V3 stand{t.at.x - (target.x - t.at.x) / len * 1.1, me_.y,
                       t.at.z - (target.z - t.at.z) / len * 1.1};
        if (!GoTo(stand, 0.25)) return;
        g_.Face({t.at.x, 1.2, t.at.z}, true);
        if (Text(g_.Aim(), "tag") == "throw") {
            Press("Interact");
            busyUntil_ = time_ + 2.0;
        } else {
            g_.Input({{"move", {0, 0.3}}});
            Tick(10);
        }
    }

    ScriptedPlayer& g_;
    TryResult& r_;
    json s_;
    std::string task_;
    double time_ = 0;
    V3 me_;
    bool himActive_ = false;
    V3 him_;
    std::string hisState_, countedState_;
    V3 heading_, seenFrom_;
    double seenAt_ = -1, moved_ = 1;
    bool noticed_ = false;
    double unnoticedAt_ = 1e9;  // [m] the nearest he came in view without noticing the player
    double unseenAt_ = 1e9;     // [m] noticed, the nearest he stood with the player in view, no chase
    double inViewSince_ = -1, inViewFar_ = 0;
    double runRatio_ = 0.7;  // his chase speed over the player's sprint, as seen so far
    std::vector<V3> small_;
    std::vector<V3> path_;
    size_t corner_ = 0;
    V3 goal_{1e9, 0, 1e9};
    double planned_ = -1;
    std::vector<V3> flee_;
    size_t fleeCorner_ = 0;
    double fleePlanned_ = -1;
    double busyUntil_ = 0;
    bool hiding_ = false;
    double hidSince_ = 0, noLockerUntil_ = 0;
    std::string hidingIn_;
    double stuckCheck_ = 0;
    V3 stuckFrom_, carFrom_;
    double side_ = 1;
    int stuckCount_ = 0;
    V3 detour_;
    double detourUntil_ = -1;
    std::vector<V3> beat_;  // where he has been seen on his round, a point a metre
    // The goal held off by his view since when, and the way round's point and its time.
    V3 stallFor_{1e9, 0, 1e9};
    double stallSince_ = 0, viaUntil_ = -1, nextWayRound_ = -1;
    std::optional<V3> via_;
    double traced_ = -1;
    int nudges_ = 0;
    V3 nudgedFrom_{1e9, 0, 1e9};
    std::string note_;
    std::map<std::string, int> attempts_;
    std::map<std::string, std::string> walked_;  // trail: the task line when its end was reached
};

}  // namespace
}  // namespace tester

TryResult PlayTry(ScriptedPlayer& g, int level, double wait, double limitSeconds) {
    TryResult r;
    r.level = level;
    r.wait = wait;
    g.Cmd({{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", level}});
    g.Cmd({{"cmd", "load"}, {"scene", 3}, {"mode", "now"}});
    g.Step(5);
    // A first start asks for consent first: answered as most players do.
    for (int i = 0; i < 12; ++i) {
        if (g.Shown("ServicesOverlay/ConsentForm/Panel/Accept")) {
            g.Click("ServicesOverlay/ConsentForm/Panel/Accept");
            g.Step(2);
            break;
        }
        g.Step(5);
    }
    g.DismissAdverts();
    const json s = g.State();
    if (!s.is_object() || !s.contains("taskStatement") || !s["taskStatement"].is_string()) {
        r.last = "the level did not start";
        return r;
    }
    tester::Tester(g, r).Play(wait, limitSeconds);
    return r;
}

}  // namespace app
