#!/usr/bin/env bash
# Frame time of the render bench's level (2,000 primitives in 100 rooms, 8 point lights and a moon)
# drawn in a window under Xvfb at 1280 x 720, ours and optionally the peer engine's, in turn, pair
# by pair, on the same software GL.
#
#   ours  render_bench --window: the level built as the benchmark builds it, presented every frame
#   peer  (optional) another engine's windowed binary, given by PEER_BIN, running a project made in
#         a temporary folder whose one script builds the same level from render_bench --level-json
#         (the same primitives, colours, lights, camera, fog and, for the look, the same textures,
#         normal maps, torch and model)
#
# Cases: low and high are the grey box at quality 2 and 4; look-low and look-high the level
# dressed as the game is (textured floors and walls, the torch, ten walking men).
#
# Usage: bench/compare/render.sh [BUILD_DIR]      (default: build)
# Settings (environment):
#   PAIRS=5                     runs of each side per case, in turn (the first side alternates)
#   WARMUP=30 FRAMES=150        frames drawn before timing, and timed, in each run
#   CASES="low high look-low look-high"
#   CPUS=2-14                   the processors both sides run on (taskset; empty: any)
#   RENDER_DISPLAY=:96          the X display to start Xvfb on (an existing one is used as it is)
#   SHOTS=DIR                   also writes each side's last frame of each case there as PNG
#   PEER_BIN=PATH               the peer's windowed binary; without it only ours runs
#   PEER_PROJECT_FILE=NAME      the peer's project file name (default: "project." and the
#                               binary's name up to its first digit or dash)
#   PEER_ARGS="--path {} --audio-driver Dummy"   the peer's arguments; {} is the project folder
#   PEER_IMPORT_ARGS="--path {} --editor"        how the peer imports the model into the project
#                               (run once, for the look, and ended when the import is written)
#
# Each run prints its own frame time: wall time and the process's CPU time (every thread: the
# software rasteriser's too) per frame over the timed frames. The table gives medians over the
# pairs and the median of the pair-by-pair ratios ours/peer. docs/performance.md ("Side by side")
# keeps the latest table.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
bench=$build/bench/render/render_bench
pairs=${PAIRS:-5}
warmup=${WARMUP:-30}
frames=${FRAMES:-150}
cases=${CASES:-low high look-low look-high}
cpus=${CPUS-2-14}
display=${RENDER_DISPLAY:-:96}
shots=${SHOTS:-}

die() {
    echo "render.sh: $*" >&2
    exit 2
}
[[ -x $bench ]] || die "no render_bench at $bench (build it first: cmake --build $build --target render_bench)"
for v in pairs warmup frames; do
    [[ ${!v} =~ ^[0-9]+$ ]] || die "${v^^} must be a whole number, got '${!v}'"
done
((pairs > 0 && frames > 0)) || die "PAIRS and FRAMES must be above 0"
for c in $cases; do
    case $c in low | high | look-low | look-high) ;; *) die "unknown case '$c' (low, high, look-low, look-high)" ;; esac
done
command -v Xvfb >/dev/null || die "needs Xvfb"
pin=()
if [[ -n $cpus ]]; then
    [[ $cpus =~ ^[0-9,-]+$ ]] || die "CPUS must be a processor list such as 2-14, got '$cpus'"
    pin=(taskset -c "$cpus")
fi
if [[ -n $shots ]]; then
    mkdir -p "$shots"
    shots=$(cd "$shots" && pwd)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/render-pair.XXXXXX")
xvfb_pid=""
import_pid=""
cleanup() {
    if [[ -n $import_pid ]]; then kill "$import_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

if ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
    Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 || die "Xvfb did not start on $display"
fi
export DISPLAY=$display

"$bench" --level-json="$work/level.json"

# The peer's project: one scene whose script reads the layout and the run's settings, builds the
# level and prints its frame time as ours does.
peer=()
if [[ -n ${PEER_BIN:-} ]]; then
    [[ -x $PEER_BIN ]] || die "PEER_BIN '$PEER_BIN' is not an executable"
    stem=$(basename "$PEER_BIN")
    stem=${stem%%[0-9-]*}
    project=$work/peer
    mkdir -p "$project"
    cat >"$project/${PEER_PROJECT_FILE:-project.$stem}" <<'EOF'
config_version=4

[application]
config/name="frame"
run/main_scene="res://main.tscn"

[display]
window/size/width=1280
window/size/height=720
window/size/resizable=false
window/vsync/use_vsync=false

[rendering]
quality/driver/driver_name="GLES3"
quality/driver/fallback_to_gles2=false
quality/directional_shadow/size=2048
EOF
    cat >"$project/main.tscn" <<'EOF'
[gd_scene load_steps=2 format=2]

[ext_resource path="res://main.gd" type="Script" id=1]

[node name="Main" type="Node"]
script = ExtResource( 1 )
EOF
    cat >"$project/main.gd" <<'EOF'
extends Node

# The render bench's level from its JSON (a left-handed frame: z is mirrored into this one).

var cfg
var frame = 0
var wall0 = 0
var cpu0 = 0.0
var view
var post
var textures = {}
var materials = {}

func v3(a):
	return Vector3(a[0], a[1], -a[2])

func rgba(a):
	return Color(a[0], a[1], a[2], a[3])

func read_json(path):
	var f = File.new()
	if f.open(path, File.READ) != OK:
		printerr("main.gd: cannot read ", path)
		get_tree().quit(1)
		return null
	var r = JSON.parse(f.get_as_text())
	f.close()
	return r.result

# User and system time of the whole process, from the kernel's accounting.
func cpu_seconds():
	var f = File.new()
	if f.open("/proc/self/stat", File.READ) != OK:
		return -1.0
	var line = f.get_line()
	f.close()
	var fields = line.substr(line.find_last(")") + 2).split(" ")
	return (float(fields[11]) + float(fields[12])) / float(cfg.clock_ticks)

# A node at `pos` looking along `dir` (this engine's nodes look along their -z).
func aim(node, pos, dir):
	var up = Vector3.UP
	if abs(dir.normalized().y) > 0.99:
		up = Vector3.BACK
	node.transform = Transform(Basis(), pos).looking_at(pos + dir, up)

func texture(name, srgb):
	if textures.has(name):
		return textures[name]
	var img = Image.new()
	if img.load(cfg.content + "/textures/surfaces/" + name + ".png") != OK:
		printerr("main.gd: cannot load texture ", name)
		return null
	var t = ImageTexture.new()
	var flags = Texture.FLAGS_DEFAULT
	if srgb:
		flags |= Texture.FLAG_CONVERT_TO_LINEAR
	t.create_from_image(img, flags)
	textures[name] = t
	return t

# One repeat per metre on the largest faces: a cube's faces take a third of u and half of v.
func uv_scale(p):
	var s = p.scale
	if p.mesh == "plane":
		return Vector3(10.0 * s[0], 10.0 * s[2], 1.0)
	return Vector3(3.0 * max(s[0], s[2]), 2.0 * s[1], 1.0)

func material(p, q, look):
	var dressed = look and p.surface != null
	var key = str(p.color)
	if dressed:
		key = p.surface + str(uv_scale(p))
	if materials.has(key):
		return materials[key]
	var m = SpatialMaterial.new()
	m.roughness = 0.8
	if dressed:
		m.albedo_color = rgba(cfg.layout.look.surfaceTint)
		m.albedo_texture = texture(p.surface, true)
		m.uv1_scale = uv_scale(p)
		if q.normalMaps:
			m.normal_enabled = true
			m.normal_texture = texture(p.surface + "_n", false)
	else:
		m.albedo_color = rgba(p.color)
	materials[key] = m
	return m

func meshes():
	var box = CubeMesh.new()
	box.size = Vector3(1, 1, 1)
	var plane = PlaneMesh.new()
	plane.size = Vector2(10, 10)
	var sphere = SphereMesh.new()
	sphere.radius = 0.5
	sphere.height = 1.0
	sphere.radial_segments = 16
	sphere.rings = 12
	var capsule = CapsuleMesh.new()
	capsule.radius = 0.5
	capsule.mid_height = 1.0
	capsule.radial_segments = 16
	capsule.rings = 3  # 384 triangles against our 416: the nearest it makes
	var cylinder = CylinderMesh.new()
	cylinder.top_radius = 0.5
	cylinder.bottom_radius = 0.5
	cylinder.height = 2.0
	cylinder.radial_segments = 16
	cylinder.rings = 0
	return {"box": box, "plane": plane, "sphere": sphere, "capsule": capsule, "cylinder": cylinder}

func find_player(node):
	if node is AnimationPlayer:
		return node
	for c in node.get_children():
		var p = find_player(c)
		if p != null:
			return p
	return null

func _ready():
	cfg = read_json("res://run.json")
	if cfg == null:
		return
	cfg.layout = read_json(cfg.level)
	if cfg.layout == null:
		return
	var lay = cfg.layout
	var q = lay.quality[cfg.quality]
	var look = cfg.look
	var screen = Vector2(1280, 720)

	# The 3D scene is drawn into its own target at the setting's resolution and copied to the
	# window, as ours does; at the high setting the copy adds the vignette and the grain.
	view = Viewport.new()
	view.size = (screen * q.resolutionScale).floor()
	view.own_world = true
	view.hdr = q.post
	view.render_target_v_flip = true
	view.render_target_update_mode = Viewport.UPDATE_ALWAYS
	if look and q.shadows:
		view.shadow_atlas_size = 2 * int(q.spotShadowMapSize)
		view.shadow_atlas_quad_0 = Viewport.SHADOW_ATLAS_QUADRANT_SUBDIV_1
	add_child(view)
	var rect = TextureRect.new()
	rect.texture = view.get_texture()
	rect.texture.flags = Texture.FLAG_FILTER
	rect.expand = true
	rect.stretch_mode = TextureRect.STRETCH_SCALE
	rect.rect_size = screen
	if q.post:
		var sh = Shader.new()
		sh.code = """shader_type canvas_item;
uniform float seed;
void fragment() {
	vec3 c = texture(TEXTURE, UV).rgb;
	vec2 d = UV - vec2(0.5);
	c *= 1.0 - 0.6 * smoothstep(0.35, 0.85, length(d));
	float n = fract(sin(dot(UV * 1000.0 + seed, vec2(12.9898, 78.233))) * 43758.5453);
	c += (n - 0.5) * 0.04;
	COLOR = vec4(c, 1.0);
}"""
		post = ShaderMaterial.new()
		post.shader = sh
		rect.material = post
	add_child(rect)

	var env = Environment.new()
	var clear = rgba(lay.camera.clearColor)
	env.background_mode = Environment.BG_COLOR
	env.background_color = clear
	env.ambient_light_color = rgba(lay.environment.ambient)
	env.ambient_light_energy = 1.0
	env.ambient_light_sky_contribution = 0.0
	env.fog_enabled = true
	env.fog_color = clear
	env.fog_sun_amount = 0.0
	env.fog_depth_enabled = true
	env.fog_depth_begin = 0.0
	env.fog_depth_end = lay.environment.cullDistance
	env.fog_depth_curve = 0.4  # near the exponential-squared curve ours draws
	env.fog_height_enabled = false
	env.tonemap_mode = Environment.TONE_MAPPER_ACES if q.post else Environment.TONE_MAPPER_LINEAR
	var we = WorldEnvironment.new()
	we.environment = env
	view.add_child(we)

	var mesh = meshes()
	for p in lay.prims:
		var mi = MeshInstance.new()
		mi.mesh = mesh[p.mesh]
		var b = Basis().scaled(Vector3(p.scale[0], p.scale[1], p.scale[2]))
		if p.mesh == "capsule":
			b = b * Basis(Vector3.RIGHT, PI / 2)  # its capsules lie along z, ours stand along y
		mi.transform = Transform(b, v3(p.position))
		mi.material_override = material(p, q, look)
		view.add_child(mi)

	var cam = Camera.new()
	cam.fov = lay.camera.fieldOfView
	cam.near = lay.camera.near
	# Ours draws nothing past the fog's reach; the far plane does that here.
	cam.far = lay.environment.cullDistance
	var eye = v3(lay.camera.position)
	cam.transform = Transform(Basis(), eye).looking_at(eye + v3(lay.camera.forward), v3(lay.camera.up))
	view.add_child(cam)
	cam.current = true

	# One shadow map a frame, as ours: the torch's when it is on, else the moon's.
	var moon = DirectionalLight.new()
	aim(moon, Vector3(), v3(lay.moon.direction))
	moon.light_energy = lay.moon.intensity
	moon.light_color = rgba(lay.moon.color)
	moon.shadow_enabled = q.shadows and not look
	moon.directional_shadow_mode = DirectionalLight.SHADOW_ORTHOGONAL
	moon.directional_shadow_max_distance = lay.shadows.moonRadius + lay.shadows.moonAhead
	view.add_child(moon)
	for i in range(min(int(q.pointLights), lay.lamps.size())):
		var l = lay.lamps[i]
		var o = OmniLight.new()
		o.translation = v3(l.position)
		o.omni_range = l.range
		o.light_energy = l.intensity
		o.light_color = rgba(l.color)
		view.add_child(o)
	if look:
		var t = lay.look.torch
		var s = SpotLight.new()
		aim(s, v3(t.position), v3(t.direction))
		s.spot_range = t.range
		s.spot_angle = t.coneDegrees * 0.5
		s.light_energy = t.intensity
		s.shadow_enabled = q.shadows
		view.add_child(s)
		if cfg.men:
			var scene = load("res://ice_cream_man.glb")
			if scene == null:
				printerr("main.gd: the model was not imported")
				get_tree().quit(1)
				return
			for m in lay.look.men:
				var man = scene.instance()
				aim(man, v3(m.position), -v3(m.forward))
				view.add_child(man)
				var player = find_player(man)
				if player != null and player.has_animation(m.clip):
					player.get_animation(m.clip).loop = true
					player.play(m.clip)

func _process(_delta):
	frame += 1
	if post != null:
		post.set_shader_param("seed", float(frame % 64))
	if frame == cfg.warmup + 1:
		wall0 = OS.get_ticks_usec()
		cpu0 = cpu_seconds()
	elif frame == cfg.warmup + 1 + cfg.frames:
		var wall = float(OS.get_ticks_usec() - wall0) / 1000.0
		var cpu = (cpu_seconds() - cpu0) * 1000.0
		print("frames %d wall_ms %.2f cpu_ms %.2f draws %d vertices %d objects %d" % [cfg.frames,
			wall / cfg.frames, cpu / cfg.frames,
			Performance.get_monitor(Performance.RENDER_DRAW_CALLS_IN_FRAME),
			Performance.get_monitor(Performance.RENDER_VERTICES_IN_FRAME),
			Performance.get_monitor(Performance.RENDER_OBJECTS_IN_FRAME)])
		if cfg.screenshot != "":
			var img = get_viewport().get_texture().get_data()
			img.flip_y()
			img.save_png(cfg.screenshot)
		get_tree().quit()
EOF
    args=${PEER_ARGS:-"--path {} --audio-driver Dummy"}
    read -r -a peer_args <<<"${args//\{\}/$project}"
    peer=("$PEER_BIN" "${peer_args[@]}")

    # The look's model goes through the peer's importer once; the import is done when its
    # checksum file is written.
    if [[ " $cases " == *" look-"* ]]; then
        cp "$root/content/models/ice_cream_man.glb" "$project/"
        iargs=${PEER_IMPORT_ARGS:-"--path {} --editor"}
        read -r -a import_args <<<"${iargs//\{\}/$project}"
        "$PEER_BIN" "${import_args[@]}" >"$work/import.log" 2>&1 &
        import_pid=$!
        for _ in $(seq 600); do
            compgen -G "$project/.import/ice_cream_man.glb-*.md5" >/dev/null && break
            kill -0 "$import_pid" 2>/dev/null || break
            sleep 0.2
        done
        sleep 1
        kill "$import_pid" 2>/dev/null || true
        wait "$import_pid" 2>/dev/null || true
        import_pid=""
        compgen -G "$project/.import/ice_cream_man.glb-*.md5" >/dev/null ||
            die "the peer did not import the model (see its log: $(tail -3 "$work/import.log"))"
    fi
fi

clock_ticks=$(getconf CLK_TCK)

# run_ours CASE SHOT / run_peer CASE SHOT: print the run's "frames ..." line.
quality_of() { case $1 in *high) echo 4 ;; *) echo 2 ;; esac }
look_of() { case $1 in look-*) echo 1 ;; *) echo 0 ;; esac }
run_ours() {
    local shot=()
    [[ -n $2 ]] && shot=(--screenshot="$2")
    "${pin[@]}" timeout 900 "$bench" --window --quality="$(quality_of "$1")" --look="$(look_of "$1")" \
        --warmup="$warmup" --frames="$frames" "${shot[@]}" 2>"$work/ours.err" | grep '^frames ' ||
        { echo "render.sh: our run of $1 printed no frame time:" >&2; tail -5 "$work/ours.err" >&2; return 1; }
}
run_peer() {
    local q=low look=false
    [[ $1 == *high ]] && q=high
    [[ $1 == look-* ]] && look=true
    printf '{"level": "%s", "content": "%s", "quality": "%s", "look": %s, "men": true, "warmup": %d, "frames": %d, "clock_ticks": %d, "screenshot": "%s"}\n' \
        "$work/level.json" "$root/content" "$q" "$look" "$warmup" "$frames" "$clock_ticks" "$2" >"$project/run.json"
    "${pin[@]}" timeout 900 "${peer[@]}" 2>"$work/peer.err" | grep '^frames ' ||
        { echo "render.sh: the peer's run of $1 printed no frame time:" >&2; tail -5 "$work/peer.err" >&2; return 1; }
}
field() { awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

echo "render.sh: $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $pairs pairs of $frames frames (after $warmup), cpus ${cpus:-any}"
results=$work/results
: >"$results"
for c in $cases; do
    for ((i = 1; i <= pairs; i++)); do
        shot_ours="" shot_peer=""
        if [[ -n $shots && $i == 1 ]]; then
            shot_ours=$shots/ours_$c.png
            shot_peer=$shots/peer_$c.png
        fi
        if ((${#peer[@]})) && ((i % 2 == 0)); then
            p=$(run_peer "$c" "$shot_peer")
            o=$(run_ours "$c" "$shot_ours")
        else
            o=$(run_ours "$c" "$shot_ours")
            p=""
            ((${#peer[@]})) && p=$(run_peer "$c" "$shot_peer")
        fi
        echo "$c $i ours: $o"
        [[ -n $p ]] && echo "$c $i peer: $p"
        echo "$c ours $o" >>"$results"
        [[ -n $p ]] && echo "$c peer $p" >>"$results"
        if [[ -n $p ]]; then
            ow=$(field wall_ms <<<"$o") oc=$(field cpu_ms <<<"$o")
            pw=$(field wall_ms <<<"$p") pc=$(field cpu_ms <<<"$p")
            echo "$c ratio wall_ms $(awk -v a="$ow" -v b="$pw" 'BEGIN {print a / b}') cpu_ms $(awk -v a="$oc" -v b="$pc" 'BEGIN {print a / b}')" >>"$results"
        fi
    done
done

echo
echo "| case | ours wall ms/frame | ours CPU ms/frame | peer wall ms/frame | peer CPU ms/frame | ours/peer wall | ours/peer CPU |"
echo "|---|---|---|---|---|---|---|"
for c in $cases; do
    m() { grep "^$c $1 " "$results" | field "$2" | median; }
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$c" "$(m ours wall_ms)" "$(m ours cpu_ms)" \
        "$(m peer wall_ms)" "$(m peer cpu_ms)" "$(m ratio wall_ms | xargs -r printf '%.2f')" \
        "$(m ratio cpu_ms | xargs -r printf '%.2f')"
done
echo "(medians over $pairs pairs; the ratios are the medians of the pairs' own ratios; load now $(cut -d' ' -f1-3 /proc/loadavg))"
