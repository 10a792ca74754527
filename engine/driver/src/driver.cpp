/*
 * Turns lines of JSON into calls on the running world and writes the results back as JSON. Run
 * cuts the input into lines; HandleLine parses one, finds its handler in Commands by the "cmd"
 * name and wraps the handler's CommandResult in a reply that echoes the caller's "id". The
 * constructor adds the built-in handlers, which keep hold of the Driver, the world and the scene
 * manager, so these must outlive any use of the commands. "step" and "run" advance the program
 * through the frame callback, and quit_ cuts both short and ends Run.
 */
#include "engine/driver/driver.h"

#include <climits>
#include <cmath>
#include <iostream>

#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/scene/scene.h"

namespace engine {

json DescribeObject(const SceneObject& o) {
    // Starts as an array so that an object without components reports [] and not null.
    json comps = json::array();
    // A destroyed component can still be in the list, so it is filtered out here.
    for (const auto& c : o.components())
        if (!c->destroyed()) comps.push_back(c->type().name);
    const Vec3 p = o.transform().position();
    const Vec3 r = o.transform().eulerAngles();
    return json{{"path", o.path()},
                {"name", o.name},
                {"tag", o.tag},
                {"layer", o.layer},
                {"active", o.activeSelf()},
                {"activeInTree", o.activeInHierarchy()},
                {"position", {p.x, p.y, p.z}},
                {"rotation", {r.x, r.y, r.z}},
                {"components", comps}};
}

namespace {
using R = CommandResult;

// Gives an empty string both for a missing key and for a value of another type, so {"path": 5}
// reads as no path.
std::string Str(const json& c, const char* k) {
    return c.contains(k) && c[k].is_string() ? c[k].get<std::string>() : std::string();
}

// A whole number that fits an int; nlohmann's get<int>() would silently wrap a bigger one.
bool AsInt(const json& v, int* out) {
    // A parsed non-negative whole number is stored as unsigned, so 3000000000 is compared here and
    // refused for being above 2147483647. Negative numbers take the other branch, which also
    // refuses 3.0 because it is a float.
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT_MAX)) return false;
    } else if (!v.is_number_integer() || v.get<int64_t>() < INT_MIN || v.get<int64_t>() > INT_MAX) {
        return false;
    }
    *out = static_cast<int>(v.get<int64_t>());
    return true;
}

json Clock(World& w) {
    const TimeState& t = w.time();
    json j{{"frame", t.frameCount},
           {"time", t.time},
           {"unscaledTime", t.unscaledTime},
           {"timeScale", t.timeScale}};
    // The key is absent, not false, while the clock is not held, so readers must test for its
    // presence.
    if (t.held) j["held"] = true;
    return j;
}

// Resolves "path" + "component" for get/set/call; *err says which part is missing.
Component* Target(World& w, const json& c, std::string* err) {
    // The checks stop at the first failure, and each null return leaves its reason in *err.
    const std::string path = Str(c, "path");
    const std::string type = Str(c, "component");
    if (path.empty()) {
        *err = "missing \"path\"";
        return nullptr;
    }
    SceneObject* o = w.Find(path);
    if (!o) {
        *err = "no object at path '" + path + "'";
        return nullptr;
    }
    if (type.empty()) {
        *err = "missing \"component\"";
        return nullptr;
    }
    // Looked up before GetComponent so that a misspelt type gets a different message from an
    // object that lacks a known one.
    if (!Registry::Find(type)) {
        *err = "unknown component type '" + type + "'";
        return nullptr;
    }
    Component* comp = o->GetComponent(type);
    if (!comp) *err = "'" + path + "' has no " + type;
    return comp;
}
}  // namespace

Driver::Driver(World& world, SceneManager& scenes, std::function<void()> frame)
    : world_(world), scenes_(scenes), frame_(std::move(frame)) {
    AddBuiltins();
}

void Driver::AddBuiltins() {
    // A lambda that captures these references by reference refers to the World and SceneManager
    // themselves, so the handlers stay valid after this function returns.
    World& w = world_;
    SceneManager& sm = scenes_;
    Commands::Add("step", [this, &w](const json& c) {
        const json f = c.value("frames", json(1));
        if (!f.is_number_integer() || f.get<long long>() < 0)
            return R::Err("\"frames\" must be a whole number >= 0");
        // quit_ is tested before each frame, so a Stop() from inside a frame ends the step early
        // and the clock in the reply shows how far it got. Zero frames only reports the clock.
        for (long long i = 0; i < f.get<long long>() && !quit_; ++i) frame_();
        return R::Ok(Clock(w));
    });
    Commands::Add("run", [this, &w](const json& c) {
        if (!c.contains("seconds") || !c["seconds"].is_number() || c["seconds"].get<double>() < 0)
            return R::Err("\"seconds\" must be a number >= 0");
        // The limit is set on unscaled time, so a changed time scale does not stretch or shorten
        // the run.
        const double until = w.time().unscaledTime + c["seconds"].get<double>();
        const json us = c.value("untilScene", json());
        int untilIndex = -1;
        // Refuses fractions as well as whole numbers too big for an int, so reached() compares
        // with an index that did fit.
        if (us.is_number() && !AsInt(us, &untilIndex))
            return R::Err("\"untilScene\" must be true, a scene index or a scene name");
        if (!us.is_null() && !us.is_boolean() && !us.is_number() && !us.is_string())
            return R::Err("\"untilScene\" must be true, a scene index or a scene name");
        // Index and name are both kept because "untilScene": true ends the run when either one
        // changes.
        const int startScene = w.sceneIndex();
        const std::string startName = w.sceneName();
        auto reached = [&] {
            if (us.is_null() || (us.is_boolean() && !us.get<bool>())) return false;
            if (us.is_boolean()) return w.sceneIndex() != startScene || w.sceneName() != startName;
            if (us.is_number_integer()) return w.sceneIndex() == untilIndex;
            if (us.is_string()) return w.sceneName() == us.get<std::string>();
            return false;
        };
        // The tolerance absorbs rounding in the summed frame times: from 0, ten frames of 0.1 add
        // up to 0.9999999999999999, which would otherwise cost an eleventh frame for "seconds": 1.
        while (w.time().unscaledTime < until - 1e-9 && !quit_) {
            frame_();
            // Tested after the frame, so a run that begins in the wanted scene still advances one
            // frame, while "seconds": 0 advances none.
            if (reached()) break;
        }
        json r = Clock(w);
        r["scene"] = {{"index", w.sceneIndex()}, {"name", w.sceneName()}};
        return R::Ok(r);
    });
    Commands::Add("scene", [&w](const json&) {
        return R::Ok({{"index", w.sceneIndex()}, {"name", w.sceneName()}});
    });
    Commands::Add("load", [&sm](const json& c) {
        if (!c.contains("scene")) return R::Err("missing \"scene\"");
        const json& s = c["scene"];
        // A "mode" that is not a string makes value() throw, which HandleLine turns into an error
        // reply.
        const std::string mode = c.value("mode", "now");
        if (mode != "now" && mode != "background")
            return R::Err("\"mode\" must be \"now\" or \"background\"");
        // Used only when "scene" is an integer; a name goes to the overloads that take a string.
        int index = 0;
        if (s.is_number_integer() && !AsInt(s, &index))
            return R::Err("no scene " + s.dump() + " in the build order");
        std::string err;
        if (mode == "now") {
            // The last arm uses the comma operator to set err and yield false, so a "scene" of
            // another type leaves through the same error return as a failed load.
            bool ok = s.is_number_integer() ? sm.LoadNow(index, &err)
                      : s.is_string()       ? sm.LoadNow(s.get<std::string>(), &err)
                                            : (err = "\"scene\" must be an index or a name", false);
            if (!ok) return R::Err(err);
            return R::Ok({{"index", World::Current().sceneIndex()}, {"name", World::Current().sceneName()}});
        }
        AsyncLoad op;
        if (s.is_number_integer())
            op = sm.LoadAsync(index);
        else if (s.is_string())
            op = sm.LoadAsync(s.get<std::string>());
        else
            return R::Err("\"scene\" must be an index or a name");
        if (op.failed()) return R::Err("no such scene in the build order");
        // Says that the load was accepted, not that it is done; a "run" with "untilScene" can wait
        // for the switch.
        return R::Ok({{"queued", true}});
    });
    Commands::Add("find", [&w](const json& c) {
        json out = json::array();
        // A level holds every night's objects, most of them switched off: a caller asking each
        // frame wants only the live ones, not a reply a hundred times their size.
        if (c.contains("activeOnly") && !c["activeOnly"].is_boolean())
            return R::Err("\"activeOnly\" must be true or false");
        const bool activeOnly = c.value("activeOnly", false);
        // A path takes precedence over the other keys. No match gives an empty list, not an error.
        if (c.contains("path")) {
            SceneObject* o = w.Find(Str(c, "path"));
            if (o && (!activeOnly || o->activeInHierarchy())) out.push_back(DescribeObject(*o));
            return R::Ok(out);
        }
        std::string key, val;
        // The keys are not combined: the last one present in this order wins, so {"tag": "Lamp",
        // "name": "Door"} searches by name alone.
        for (const char* k : {"tag", "name", "component"})
            if (c.contains(k)) {
                key = k;
                val = Str(c, k);
            }
        if (key.empty()) return R::Err("find needs \"path\", \"tag\", \"name\" or \"component\"");
        // Without this check a misspelt type would match nothing and look like a valid empty
        // result.
        if (key == "component" && !Registry::Find(val)) return R::Err("unknown component type '" + val + "'");
        w.ForEachObject([&](SceneObject& o) {
            const bool hit = key == "tag"    ? o.tag == val
                             : key == "name" ? o.name == val
                                             : o.GetComponent(val) != nullptr;
            if (hit && (!activeOnly || o.activeInHierarchy())) out.push_back(DescribeObject(o));
        });
        return R::Ok(out);
    });
    Commands::Add("get", [&w](const json& c) {
        std::string err;
        Component* comp = Target(w, c, &err);
        if (!comp) return R::Err(err);
        const std::string field = Str(c, "field");
        if (field.empty()) {
            // Every field at once.
            json all = json::object();
            all["enabled"] = comp->enabled();
            for (const FieldInfo* f : comp->type().AllFields()) all[f->name] = f->get(comp, EncodeCtx{});
            return R::Ok(all);
        }
        json v;
        if (!Registry::Get(*comp, field, &v, &err)) return R::Err(err);
        return R::Ok(v);
    });
    Commands::Add("set", [&w](const json& c) {
        std::string err;
        Component* comp = Target(w, c, &err);
        if (!comp) return R::Err(err);
        if (!c.contains("value")) return R::Err("missing \"value\"");
        if (!Registry::Set(*comp, Str(c, "field"), c["value"], &err)) return R::Err(err);
        return R::Ok();
    });
    Commands::Add("call", [&w](const json& c) {
        std::string err;
        Component* comp = Target(w, c, &err);
        if (!comp) return R::Err(err);
        json result;
        // A missing "arg" is passed as null, and a result the call leaves unset is replied as
        // null.
        if (!Registry::Call(*comp, Str(c, "op"), c.value("arg", json()), &result, &err)) return R::Err(err);
        return R::Ok(result);
    });
    Commands::Add("setActive", [&w](const json& c) {
        SceneObject* o = w.Find(Str(c, "path"));
        if (!o) return R::Err("no object at path '" + Str(c, "path") + "'");
        if (!c.contains("value") || !c["value"].is_boolean()) return R::Err("\"value\" must be a bool");
        o->SetActive(c["value"].get<bool>());
        // Described after the change, so "active" beside "activeInTree" shows whether a parent
        // still keeps the object off.
        return R::Ok(DescribeObject(*o));
    });
    Commands::Add("teleport", [&w](const json& c) {
        SceneObject* o = w.Find(Str(c, "path"));
        if (!o) return R::Err("no object at path '" + Str(c, "path") + "'");
        // Carries the decoder's message into the error reply. Either key may be left out, and that
        // part of the transform is then not set.
        DecodeCtx ctx;
        if (c.contains("position")) {
            Vec3 p;
            if (!Codec<Vec3>::Decode(p, c["position"], ctx)) return R::Err("position: " + ctx.error);
            o->transform().SetPosition(p);
        }
        if (c.contains("rotation")) {
            Quat q;
            if (!Codec<Quat>::Decode(q, c["rotation"], ctx)) return R::Err("rotation: " + ctx.error);
            o->transform().SetRotation(q);
        }
        return R::Ok(DescribeObject(*o));
    });
    Commands::Add("time", [&w](const json&) { return R::Ok(Clock(w)); });
    Commands::Add("timeScale", [&w](const json& c) {
        if (!c.contains("value") || !c["value"].is_number() || c["value"].get<double>() < 0)
            return R::Err("\"value\" must be a number >= 0");
        w.SetTimeScale(c["value"].get<double>());
        return R::Ok(Clock(w));
    });
    Commands::Add("prefs", [](const json&) {
        json out = json::object();
        for (const PrefEntry& e : Prefs::All()) {
            json v;
            std::visit([&](const auto& x) { v = x; }, e.value);
            out[e.key] = {{"type", e.type}, {"value", v}};
        }
        return R::Ok(out);
    });
    Commands::Add("prefsSet", [](const json& c) {
        const std::string key = Str(c, "key");
        const std::string type = Str(c, "type");
        if (!c.contains("key") || !c["key"].is_string()) return R::Err("missing \"key\"");
        if (!c.contains("value")) return R::Err("missing \"value\"");
        const json& v = c["value"];
        // The caller names the type because a JSON 3 could be meant as an int or a float. Text is
        // not converted, so "3" is refused as an int.
        if (type == "int") {
            int i = 0;
            if (!AsInt(v, &i)) return R::Err("an int value must be a whole number that fits 32 bits");
            Prefs::SetInt(key, i);
        } else if (type == "float") {
            // Checked after narrowing: 1e39 is finite as a double but infinite as a float, so it
            // is refused.
            if (!v.is_number() || !std::isfinite(static_cast<float>(v.get<double>())))
                return R::Err("a float value must be a number in float range");
            Prefs::SetFloat(key, v.get<float>());
        } else if (type == "string") {
            if (!v.is_string()) return R::Err("a string value must be a string");
            Prefs::SetString(key, v.get<std::string>());
        } else {
            return R::Err("\"type\" must be \"int\", \"float\" or \"string\"");
        }
        // Saved before the reply, so "ok" means that Save reported success and not just that the
        // value was set.
        if (!Prefs::Save()) return R::Err("the store could not be written (see the log)");
        return R::Ok();
    });
    Commands::Add("prefsClear", [](const json&) {
        Prefs::DeleteAll();
        if (!Prefs::Save()) return R::Err("the store could not be written (see the log)");
        return R::Ok();
    });
    Commands::Add("log", [](const json& c) {
        const json s = c.value("since", json(0));
        if (!s.is_number_integer() || s.get<long long>() < 0)
            return R::Err("\"since\" must be a whole number >= 0");
        // Returned as "next" for the caller to send as its following "since", so polling need not
        // start from 0 again.
        uint64_t next = 0;
        json lines = json::array();
        for (const LogLine& l : log::Since(s.get<uint64_t>(), &next))
            lines.push_back(
                {{"n", l.n}, {"frame", l.frame}, {"level", LogLevelName(l.level)}, {"text", l.text}});
        return R::Ok({{"next", next}, {"lines", lines}});
    });
    Commands::Add("quit", [this](const json&) {
        // Only sets the flag: Run still writes this command's reply before it leaves its loop.
        quit_ = true;
        return R::Ok();
    });
    // The names are gathered when asked, so commands added after this Driver was built are listed
    // too.
    Commands::Add("commands", [](const json&) { return R::Ok(Commands::Names()); });
}

namespace {
// Text that is not UTF-8 (from the line itself, a log line or a field) is replaced, so no
// reply can fail to serialise.
std::string Dump(const json& reply) { return reply.dump(-1, ' ', false, json::error_handler_t::replace); }

json ErrorReply(json id, std::string error) {
    return json{{"id", std::move(id)}, {"ok", false}, {"error", std::move(error)}};
}
}  // namespace

std::string Driver::HandleLine(const std::string& line) {
    json cmd;
    std::string err;
    if (!ParseJson(line, &cmd, &err)) return Dump(ErrorReply(nullptr, "malformed line: " + err));
    // value() throws on anything but an object, and this line is outside the try block, so the
    // type is tested first. A line such as [1] is answered with a null id.
    const json id = cmd.is_object() ? cmd.value("id", json()) : json();
    if (!cmd.is_object() || !cmd.contains("cmd") || !cmd["cmd"].is_string())
        return Dump(ErrorReply(id, "a command is an object with a \"cmd\" name"));
    const std::string name = cmd["cmd"].get<std::string>();
    const Commands::Handler* h = Commands::Find(name);
    if (!h) return Dump(ErrorReply(id, "unknown command '" + name + "'"));
    CommandResult r;
    // A wrong JSON type inside a handler can throw; caught here, it fails that one command and the
    // session goes on.
    try {
        r = (*h)(cmd);
    } catch (const std::exception& e) {
        r = CommandResult::Err(name + " failed: " + e.what());
    }
    json reply;
    reply["id"] = id;
    reply["ok"] = r.ok;
    if (r.ok)
        reply["result"] = r.result;
    else
        reply["error"] = r.error;
    return Dump(reply);
}

void Driver::Run(std::istream& in, std::ostream& out) {
    std::string line;
    // Bytes are taken one at a time because the limit must act in the middle of a line, before the
    // rest arrives. A stream without a buffer ends Run at once.
    std::streambuf* buf = in.rdbuf();
    using Traits = std::char_traits<char>;
    while (!quit_ && buf) {
        line.clear();
        bool tooLong = false;
        Traits::int_type c;
        while (!Traits::eq_int_type(c = buf->sbumpc(), Traits::eof()) && c != '\n') {
            // Drops bytes up to the newline, so the tail of a refused line is not taken for a new
            // command.
            if (tooLong) continue;
            // A line of exactly 1048576 bytes is accepted; one byte more triggers the refusal.
            if (line.size() < kMaxLineBytes) {
                line.push_back(Traits::to_char_type(c));
            } else if (!tooLong) {
                tooLong = true;
                out << Dump(ErrorReply(nullptr, "line longer than " + std::to_string(kMaxLineBytes) +
                                                    " bytes refused; the rest of it is skipped"))
                    << '\n';
                out.flush();
                // Swapping with an empty string releases the storage, which clear() would normally
                // keep.
                std::string().swap(line);
            }
        }
        // Noted here but acted on last, so a final line without a newline is still handled.
        const bool end = Traits::eq_int_type(c, Traits::eof());
        // Blank lines get no reply; "\r" counts as blank because Windows line endings leave it
        // behind.
        if (!tooLong && line.find_first_not_of(" \t\r") != std::string::npos) {
            out << HandleLine(line) << '\n';
            // The caller may wait for this reply before sending more, so it must not stay in the
            // buffer.
            out.flush();
        }
        // Asked once the reply is out, so the command that made the game want to quit is still
        // answered.
        if (stopWhen_ && stopWhen_()) quit_ = true;
        if (end) break;
    }
}

}  // namespace engine
