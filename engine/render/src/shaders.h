// GLSL ES 3.00 sources. Attribute locations are fixed for every program:
// 0 position, 1 normal, 2 uv, 3 colour (normalised bytes), 4 emission.
#pragma once

namespace engine::render::shaders {

// Lit surfaces. Defines: MAX_POINT_LIGHTS (int); SHADOWS, SKINNED, TONEMAP, and NORMAL_MAP,
// ROUGHNESS_MAP, EMISSIVE_MAP (optional): the maps a program can sample at all; u_maps then
// picks per draw which of them it has. Software GL runs a branch's code for every pixel
// even where a uniform skips it, so what a setting or a program's draws never use is left out.
// Models add 5 joints (uvec4) and 6 weights (normalised bytes); skinned programs take
// a palette of up to 64 joints as three rows each (row-major 3x4).
inline const char* kLitVs = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec3 a_emission;
#ifdef SKINNED
layout(location = 5) in uvec4 a_joints;
layout(location = 6) in vec4 a_weights;
uniform vec4 u_joints[192];
#endif
uniform mat4 u_viewProj;
uniform mat4 u_model;
uniform mat3 u_normalMatrix;
uniform vec2 u_uvScale;
out vec3 v_world;
out vec3 v_normal;
out vec2 v_uv;
out vec4 v_color;
out vec3 v_emission;
#ifdef SHADOWS
uniform mat4 u_lightViewProj;
out vec4 v_shadowPos;
#endif
void main() {
    vec4 local = vec4(a_position, 1.0);
    vec3 normal = a_normal;
#ifdef SKINNED
    vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0);
    for (int k = 0; k < 4; ++k) {
        int j = int(a_joints[k]) * 3;
        float w = a_weights[k];
        r0 += u_joints[j] * w;
        r1 += u_joints[j + 1] * w;
        r2 += u_joints[j + 2] * w;
    }
    local = vec4(dot(r0, local), dot(r1, local), dot(r2, local), 1.0);
    normal = vec3(dot(r0.xyz, normal), dot(r1.xyz, normal), dot(r2.xyz, normal));
#endif
    vec4 world = u_model * local;
    v_world = world.xyz;
    v_normal = u_normalMatrix * normal;
    v_uv = a_uv * u_uvScale;
    v_color = a_color;
    v_emission = a_emission;
#ifdef SHADOWS
    v_shadowPos = u_lightViewProj * world;
#endif
    gl_Position = u_viewProj * world;
}
)";

// Colour inputs (tints, vertex colours, emission, the fog and clear colour) are sRGB
// as authored; sRGB textures are decoded by the sampler. Lighting is done in linear
// light and encoded back to sRGB at the end, tone mapped at the high setting.
inline const char* kLitFs = R"(#version 300 es
precision highp float;
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
in vec4 v_color;
in vec3 v_emission;
uniform sampler2D u_texture;
uniform sampler2D u_normalMap;
uniform sampler2D u_roughnessMap;
uniform sampler2D u_emissiveMap;
uniform int u_maps;  // 1 normal, 2 roughness (green), 4 emissive
uniform vec4 u_tint;
uniform vec4 u_baseFactor;  // linear, multiplies the texture (model materials)
uniform vec3 u_emission;
uniform vec3 u_emissiveFactor;  // linear, multiplies the emissive map
uniform float u_roughness;
uniform vec3 u_cameraPos;
uniform vec3 u_ambient;
uniform vec3 u_fogColor;
uniform float u_fogDensity;
uniform int u_dirCount;
uniform vec3 u_dirDirection[2];
uniform vec3 u_dirColor[2];
uniform int u_pointCount;
uniform vec4 u_pointPosRange[MAX_POINT_LIGHTS];
uniform vec3 u_pointColor[MAX_POINT_LIGHTS];
uniform int u_spotOn;
uniform vec3 u_spotPos;
uniform vec3 u_spotDir;
uniform vec3 u_spotColor;
uniform vec3 u_spotCone;  // cos outer, cos inner, range
#ifdef SHADOWS
uniform highp sampler2DShadow u_shadowMap;
uniform float u_shadowTexel;
uniform int u_shadowSpot;  // the map belongs to the spot light (else the sun)
in vec4 v_shadowPos;
float ShadowFactor() {
    vec3 p = v_shadowPos.xyz / v_shadowPos.w * 0.5 + 0.5;
    if (v_shadowPos.w <= 0.0 || p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
    float t = u_shadowTexel;
    float s = texture(u_shadowMap, vec3(p.xy + vec2(-t, -t), p.z));
    s += texture(u_shadowMap, vec3(p.xy + vec2(t, -t), p.z));
    s += texture(u_shadowMap, vec3(p.xy + vec2(-t, t), p.z));
    s += texture(u_shadowMap, vec3(p.xy + vec2(t, t), p.z));
    return s * 0.25;
}
#endif
out vec4 o_color;
vec3 ToLinear(vec3 c) { return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878); }
vec3 ToSrgb(vec3 c) {
    c = max(c, vec3(0.0));
    vec3 s1 = sqrt(c), s2 = sqrt(s1), s3 = sqrt(s2);
    return clamp(0.585122381 * s1 + 0.783140355 * s2 - 0.368262736 * s3, 0.0, 1.0);
}
// Highlights roll off instead of clipping; darks and mid-tones are left as they are, so
// both settings keep the same composition.
vec3 Tonemap(vec3 x) {
    const float k = 0.6;
    vec3 over = max(x - k, 0.0) / (1.0 - k);
    vec3 e = exp(-2.0 * over);
    return min(x, vec3(k)) + (1.0 - k) * (1.0 - e) / (1.0 + e);
}
void main() {
    vec4 texel = texture(u_texture, v_uv);
    vec4 tint = v_color * u_tint;
    vec3 albedo = texel.rgb * ToLinear(tint.rgb) * u_baseFactor.rgb;
    float alpha = texel.a * tint.a * u_baseFactor.a;
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec3 toCamera = u_cameraPos - v_world;
    float dist = length(toCamera);
    vec3 view = toCamera / max(dist, 1e-4);
#ifdef NORMAL_MAP
    if ((u_maps & 1) != 0) {
        // Tangent frame from screen derivatives: no tangents needed in the vertices.
        vec3 dp1 = dFdx(v_world), dp2 = dFdy(v_world);
        vec2 duv1 = dFdx(v_uv), duv2 = dFdy(v_uv);
        vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
        vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
        vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
        float invmax = inversesqrt(max(dot(t, t), dot(b, b)) + 1e-20);
        vec3 m = texture(u_normalMap, v_uv).xyz * 2.0 - 1.0;
        // Our frame is mirrored from the maps' right-handed one: flip the tangent.
        vec3 pn = normalize(-t * invmax * m.x - b * invmax * m.y + n * m.z);
        if (dot(pn, pn) > 0.5) n = pn;
    }
#endif
    float rough = u_roughness;
#ifdef ROUGHNESS_MAP
    if ((u_maps & 2) != 0) rough *= texture(u_roughnessMap, v_uv).g;
#endif
    rough = clamp(rough, 0.05, 1.0);
    // Matte surfaces get a faint broad sheen, smooth ones (wet tiles, metal) a tight one.
    float shininess = exp2(10.0 * (1.0 - rough) + 1.0);
    float specStrength = 0.01 + 0.3 * (1.0 - rough) * (1.0 - rough);
    float specNorm = (shininess + 8.0) / 25.0;
    vec3 diffuse = ToLinear(u_ambient);
    vec3 specular = vec3(0.0);
    for (int i = 0; i < 2; ++i) {
        if (i >= u_dirCount) break;
        vec3 l = -u_dirDirection[i];
        float ndl = max(dot(n, l), 0.0);
        float lit = 1.0;
#ifdef SHADOWS
        if (i == 0 && u_shadowSpot == 0) lit = ShadowFactor();
#endif
        diffuse += u_dirColor[i] * ndl * lit;
        if (ndl > 0.0) specular += u_dirColor[i] * pow(max(dot(n, normalize(l + view)), 0.0), shininess) * specNorm * specStrength * ndl * lit;
    }
    for (int i = 0; i < MAX_POINT_LIGHTS; ++i) {
        if (i >= u_pointCount) break;
        vec3 d = u_pointPosRange[i].xyz - v_world;
        float range = u_pointPosRange[i].w;
        float len = length(d);
        if (len >= range) continue;
        vec3 l = d / max(len, 1e-4);
        float x = len / range;
        float att = (1.0 - x * x);
        att *= att;
        float ndl = max(dot(n, l), 0.0);
        diffuse += u_pointColor[i] * ndl * att;
        if (ndl > 0.0) specular += u_pointColor[i] * pow(max(dot(n, normalize(l + view)), 0.0), shininess) * specNorm * specStrength * ndl * att;
    }
    if (u_spotOn != 0) {
        vec3 d = u_spotPos - v_world;
        float len = length(d);
        if (len < u_spotCone.z) {
            vec3 l = d / max(len, 1e-4);
            float cone = smoothstep(u_spotCone.x, u_spotCone.y, dot(-l, u_spotDir));
            float x = len / u_spotCone.z;
            float att = (1.0 - x * x);
            att *= att * cone;
#ifdef SHADOWS
            if (u_shadowSpot != 0) att *= ShadowFactor();
#endif
            float ndl = max(dot(n, l), 0.0);
            diffuse += u_spotColor * ndl * att;
            if (ndl > 0.0) specular += u_spotColor * pow(max(dot(n, normalize(l + view)), 0.0), shininess) * specNorm * specStrength * ndl * att;
        }
    }
    vec3 emissive = ToLinear(v_emission + u_emission);
#ifdef EMISSIVE_MAP
    if ((u_maps & 4) != 0) emissive += texture(u_emissiveMap, v_uv).rgb * u_emissiveFactor;
    else emissive += u_emissiveFactor;
#else
    emissive += u_emissiveFactor;
#endif
    vec3 color = albedo * diffuse + specular + emissive;
#ifdef TONEMAP
    color = Tonemap(color);
#endif
    // Exponential-squared fog, mixed as seen: clear near the eye, a wall of dark a few
    // rooms away, exactly the clear colour where it is complete.
    float fd = u_fogDensity * dist;
    float fog = exp(-fd * fd);
    o_color = vec4(mix(u_fogColor, ToSrgb(color), fog), alpha);
}
)";

// Position-only counterpart of kLitVs. The skinning blend has to stay the same as the one there,
// or a skinned model's depth would no longer line up with the surface it shadows. Each joint takes
// three consecutive rows, so joint 5 reads u_joints[15] to [17] and joint 63, the last that fits,
// reads [189] to [191]. The fourth component of a row is the translation, picked up because
// local.w is 1. The weights are not renormalised: a sum below 1 pulls the vertex towards the
// model's origin. SKINNED has to be defined after the #version line, which GLSL wants first.
inline const char* kDepthVs = R"(#version 300 es
layout(location = 0) in vec3 a_position;
#ifdef SKINNED
layout(location = 5) in uvec4 a_joints;
layout(location = 6) in vec4 a_weights;
uniform vec4 u_joints[192];
#endif
uniform mat4 u_viewProj;
uniform mat4 u_model;
void main() {
    vec4 local = vec4(a_position, 1.0);
#ifdef SKINNED
    vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0);
    for (int k = 0; k < 4; ++k) {
        int j = int(a_joints[k]) * 3;
        r0 += u_joints[j] * a_weights[k];
        r1 += u_joints[j + 1] * a_weights[k];
        r2 += u_joints[j + 2] * a_weights[k];
    }
    local = vec4(dot(r0, local), dot(r1, local), dot(r2, local), 1.0);
#endif
    gl_Position = u_viewProj * u_model * local;
}
)";

// The body is empty because depth comes from the rasterised gl_Position, yet GLSL ES still needs a
// fragment stage for the program to link. With no colour output declared, anything written to an
// enabled colour attachment would be undefined, so this belongs with a depth-only target or with
// colour writes masked. Nothing is sampled or discarded: a texel with zero alpha writes depth like
// a solid one, and a cut-out texture would cast the shadow of its whole triangle. Adding a discard
// here would also need texture coordinates, which kDepthVs does not pass on, and would cost early
// depth writes.
inline const char* kDepthFs = R"(#version 300 es
precision mediump float;
void main() {}
)";

// Camera-facing particle quads, built on the CPU in world space.
inline const char* kParticleVs = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
uniform mat4 u_viewProj;
uniform vec3 u_cameraPos;
uniform float u_fogDensity;
out vec2 v_uv;
out vec4 v_color;
out float v_fog;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    float fd = u_fogDensity * length(a_position - u_cameraPos);
    v_fog = exp(-fd * fd);
    gl_Position = u_viewProj * vec4(a_position, 1.0);
}
)";

// Only the alpha of the texture is used, so it acts as a shape mask and the colour comes wholly
// from the vertex. v_fog is 1 at the eye and falls towards 0 with distance. With colour 0.8, fog
// colour 0.1 and v_fog 0.25, the additive case gives 0.2 and the blended one 0.275. Adding the fog
// colour in the additive case would brighten whatever lies behind, so that case fades to black
// instead. Alpha is not premultiplied or fogged, so the blend state has to apply source alpha and
// agree with u_additive. Colours are mixed as stored, like the final fog mix in kLitFs.
inline const char* kParticleFs = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
in vec4 v_color;
in float v_fog;
uniform sampler2D u_texture;
uniform vec3 u_fogColor;
uniform int u_additive;
out vec4 o_color;
void main() {
    float a = texture(u_texture, v_uv).a * v_color.a;
    // Additive sparks fade out in fog; blended smoke and blood fade into the fog colour.
    vec3 c = u_additive != 0 ? v_color.rgb * v_fog : mix(u_fogColor, v_color.rgb, v_fog);
    o_color = vec4(c, a);
}
)";

// 2D quads in pixels, origin top-left, y down.
inline const char* k2dVs = R"(#version 300 es
layout(location = 0) in vec2 a_position;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
uniform vec2 u_screen;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = vec4(a_position.x / u_screen.x * 2.0 - 1.0, 1.0 - a_position.y / u_screen.y * 2.0, 0.0, 1.0);
}
)";

// Unlike the particle shader, this multiplies all four channels, so the vertex colour tints the
// texture and its alpha fades it: texel alpha 0.5 under vertex alpha 0.5 gives 0.25. There is no
// switch to skip the sample, so a plain-coloured quad needs a white texture bound; an incomplete
// one samples as opaque black and would lose the colour. No conversion to sRGB happens here
// either, so a texture whose sampler decodes sRGB would come out too dark on a target that does
// not encode. Alpha is not premultiplied by the shader, and the blend function has to match how
// the inputs store it.
inline const char* k2dFs = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_texture;
out vec4 o_color;
void main() { o_color = texture(u_texture, v_uv) * v_color; }
)";

// A full-screen triangle copying one texture (resolution scale upsampling, present). The
// brightness curve is built in (BRIGHTNESS) only while the player has set one: software GL
// works out a power per pixel even where a uniform's test skips it, a third of a low frame.
inline const char* kBlitVs = R"(#version 300 es
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    v_uv = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// The triangle from kBlitVs has corners (-1,-1), (3,-1) and (-1,3), so v_uv runs from 0 to 2 but
// stays within 0 to 1 on screen. Output alpha is forced to 1, so whatever alpha blended draws left
// in the source is not carried over. With BRIGHTNESS defined, u_gamma must be above zero: at 2, a
// value of 0.25 becomes 0.5, while 0 and 1 stay put. kPostFs applies the same curve, so a frame
// going through both should have it in one of them only, or 0.25 would end near 0.71. Without the
// define u_gamma is unused and may have no location.
inline const char* kBlitFs = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
uniform sampler2D u_texture;
uniform float u_gamma;  // BRIGHTNESS: above 1 lifts the dark (the brightness setting)
out vec4 o_color;
void main() {
    vec3 c = texture(u_texture, v_uv).rgb;
#ifdef BRIGHTNESS
    c = pow(c, vec3(1.0 / u_gamma));
#endif
    o_color = vec4(c, 1.0);
}
)";

// The high setting's last copy: a vignette and moving film grain over the frame.
inline const char* kPostFs = R"(#version 300 es
precision highp float;
in vec2 v_uv;
uniform sampler2D u_texture;
uniform float u_time;
uniform vec2 u_aspect;
uniform float u_gamma;  // the brightness setting, as in the plain copy
out vec4 o_color;
float Hash(vec2 p) {
    p = fract(p * vec2(443.897, 441.423));
    p += dot(p, p.yx + 19.19);
    return fract((p.x + p.y) * p.x);
}
void main() {
    vec3 c = texture(u_texture, v_uv).rgb;
#ifdef BRIGHTNESS
    c = pow(c, vec3(1.0 / u_gamma));
#endif
    vec2 d = (v_uv - 0.5) * u_aspect;
    float vig = 1.0 - smoothstep(0.35, 0.95, length(d));
    c *= mix(0.55, 1.0, vig);
    float g = Hash(gl_FragCoord.xy + fract(u_time * 7.13) * 113.0) - 0.5;
    c += g * 0.045 * (1.0 - c * 0.6);
    o_color = vec4(c, 1.0);
}
)";

}  // namespace engine::render::shaders
