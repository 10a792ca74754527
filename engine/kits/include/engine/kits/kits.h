// Ready-made pieces the levels use without game code of their own: the first-person
// player controller (character capsule, mouse/stick/touch look, walking), the car's
// input, the cursor lock at start, and static mesh colliders feeding the navigation mesh.
//
// FirstPersonController needs a CharacterBody on its object. It turns the object about
// y (yaw) and its `cameraPivot` child about x (pitch), and walks with the input's Move()
// at `walkSpeed` (`sprintSpeed` while Sprint is held), with gravity, on scaled time: a
// time scale of 0 freezes it. `inputEnabled` false (cut-scenes, dialogs) stops both.
//
// Desktop play (the newest input came from keys or the mouse): while the controller runs, the
// mouse is captured whenever play runs (time scale above 0) with no dialog over the view, and
// freed while one is up, whatever the game asked for last. A cursor the player let go (Esc with
// no dialog, a focus loss) comes back with a click on the view. Touch play leaves it alone.
//
// CursorLockOnStart sets the cursor lock when its object starts, so a scene that is played
// with the mouse (a walk-through room) needs no game code to grab the cursor.
//
// TouchOnly and DesktopOnly switch the widgets of their object and its descendants by the
// newest input: TouchOnly draws and routes them only after touch input, DesktopOnly only after
// keys or the mouse. A Button under TouchOnly stays enabled, so its keyboard shortcut keeps
// working while it is not drawn; objects carrying DesktopOnly are left to it.
#pragma once

#include "engine/core/world.h"
#include "engine/input/input_types.h"

namespace engine {

class Vehicle;

class FirstPersonController : public Component {
    ENGINE_COMPONENT(FirstPersonController)
  public:
    Ref<SceneObject> cameraPivot;  // the head: pitches; usually holds the Camera
    float walkSpeed = 3.5f;        // [m/s]
    float sprintSpeed = 6.f;       // [m/s]
    float minPitch = -80.f;        // looking up [deg]
    float maxPitch = 80.f;         // looking down [deg]
    bool inputEnabled = true;
    // Desktop mouse capture as described above; false leaves the cursor to the scene.
    bool clickToLook = true;

    float pitch() const { return pitch_; }
    float yaw() const { return yaw_; }
    // Sets the view at once (spawning at a task's position faces its direction).
    void SetView(float yawDegrees, float pitchDegrees);

    void OnEnabled() override;
    void OnFrame() override;
    static void Bind(TypeBuilder<FirstPersonController>& b);

  private:
    void DesktopCursor();
    float yaw_ = 0.f;
    float pitch_ = 0.f;
};

// Drives a Vehicle on its object (or `vehicle`) from the player's input while enabled:
// Move().y is throttle (negative reverses), Move().x steers, Jump or Crouch brakes.
// The game enables it when the player gets into the car and disables it on leaving.
class VehicleInput : public Component {
    ENGINE_COMPONENT(VehicleInput)
  public:
    Ref<SceneObject> vehicle;  // the car; its own object when empty

    void OnFrame() override;
    void OnDisabled() override;
    static void Bind(TypeBuilder<VehicleInput>& b);

  private:
    Vehicle* Target() const;
};

class CursorLockOnStart : public Component {
    ENGINE_COMPONENT(CursorLockOnStart)
  public:
    CursorLock mode = CursorLock::Locked;  // "locked" or "none" in scene files

    void OnStart() override;
    static void Bind(TypeBuilder<CursorLockOnStart>& b);
};

class TouchOnly : public Component {
    ENGINE_COMPONENT(TouchOnly)
  public:
    void OnFrame() override;
    static void Bind(TypeBuilder<TouchOnly>& b);

  private:
    int shown_ = -1;  // what was applied last: -1 nothing yet, 0 hidden, 1 shown
};

class DesktopOnly : public Component {
    ENGINE_COMPONENT(DesktopOnly)
  public:
    void OnFrame() override;
    static void Bind(TypeBuilder<DesktopOnly>& b);

  private:
    int shown_ = -1;
};

// Steps heard while walking: each `stepDistance` metres the object's CharacterBody covers on the
// ground plays `clip` once on the object's AudioSource. A jump of more than 2 m in one frame
// (a respawn) is no walk.
class Footsteps : public Component {
    ENGINE_COMPONENT(Footsteps)
  public:
    Asset clip;
    float stepDistance = 0.75f;  // [Units: m] [Limit: > 0]
    float volume = 0.6f;         // [Limit: 0..1]

    int stepsPlayed() const { return steps_; }

    void OnEnabled() override { haveLast_ = false; }
    void OnFrame() override;
    static void Bind(TypeBuilder<Footsteps>& b);

  private:
    Vec3 last_{0.f};
    bool haveLast_ = false;
    float walked_ = 0.f;
    int steps_ = 0;
};

// Whether the newest input came from a touch screen.
bool TouchInputActive();

}  // namespace engine
