// GLSL ES 3.00 sources. Attribute locations are fixed for every program:
// 0 position, 1 normal, 2 uv, 3 colour (normalised bytes), 4 emission.
#pragma once

namespace engine::render::shaders {

// Lit surfaces. Defines: MAX_POINT_LIGHTS (int), SHADOWS (optional).
inline const char* kLitVs = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec3 a_emission;
uniform mat4 u_viewProj;
uniform mat4 u_model;
uniform mat3 u_normalMatrix;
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
    vec4 world = u_model * vec4(a_position, 1.0);
    v_world = world.xyz;
    v_normal = u_normalMatrix * a_normal;
    v_uv = a_uv;
    v_color = a_color;
    v_emission = a_emission;
#ifdef SHADOWS
    v_shadowPos = u_lightViewProj * world;
#endif
    gl_Position = u_viewProj * world;
}
)";

inline const char* kLitFs = R"(#version 300 es
precision highp float;
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
in vec4 v_color;
in vec3 v_emission;
uniform sampler2D u_texture;
uniform vec4 u_tint;
uniform vec3 u_emission;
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
uniform int u_spotCount;
uniform vec4 u_spotPosRange[2];
uniform vec4 u_spotDirCos[2];  // direction, cosine of the cone's edge
uniform vec4 u_spotColor[2];   // colour, cosine where full strength starts
#ifdef SHADOWS
uniform highp sampler2DShadow u_shadowMap;
uniform float u_shadowTexel;
in vec4 v_shadowPos;
float ShadowFactor() {
    vec3 p = v_shadowPos.xyz / v_shadowPos.w * 0.5 + 0.5;
    if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
    float t = u_shadowTexel;
    float s = texture(u_shadowMap, vec3(p.xy + vec2(-t, -t), p.z));
    s += texture(u_shadowMap, vec3(p.xy + vec2(t, -t), p.z));
    s += texture(u_shadowMap, vec3(p.xy + vec2(-t, t), p.z));
    s += texture(u_shadowMap, vec3(p.xy + vec2(t, t), p.z));
    return s * 0.25;
}
#endif
out vec4 o_color;
void main() {
    vec4 base = texture(u_texture, v_uv) * v_color * u_tint;
    vec3 n = normalize(v_normal);
    vec3 toCamera = u_cameraPos - v_world;
    float dist = length(toCamera);
    vec3 view = toCamera / max(dist, 1e-4);
    vec3 diffuse = u_ambient;
    vec3 specular = vec3(0.0);
    for (int i = 0; i < 2; ++i) {
        if (i >= u_dirCount) break;
        vec3 l = -u_dirDirection[i];
        float ndl = max(dot(n, l), 0.0);
        float lit = 1.0;
#ifdef SHADOWS
        if (i == 0) lit = ShadowFactor();
#endif
        diffuse += u_dirColor[i] * ndl * lit;
        if (ndl > 0.0) specular += u_dirColor[i] * pow(max(dot(n, normalize(l + view)), 0.0), 32.0) * 0.15 * lit;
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
        if (ndl > 0.0) specular += u_pointColor[i] * pow(max(dot(n, normalize(l + view)), 0.0), 32.0) * 0.15 * att;
    }
    // Spot lights: a point light inside a cone with a soft edge (no shadows).
    for (int i = 0; i < 2; ++i) {
        if (i >= u_spotCount) break;
        vec3 d = u_spotPosRange[i].xyz - v_world;
        float range = u_spotPosRange[i].w;
        float len = length(d);
        if (len >= range) continue;
        vec3 l = d / max(len, 1e-4);
        float cone = smoothstep(u_spotDirCos[i].w, u_spotColor[i].w, dot(-l, u_spotDirCos[i].xyz));
        if (cone <= 0.0) continue;
        float x = len / range;
        float att = (1.0 - x * x);
        att *= att * cone;
        float ndl = max(dot(n, l), 0.0);
        diffuse += u_spotColor[i].rgb * ndl * att;
        if (ndl > 0.0) specular += u_spotColor[i].rgb * pow(max(dot(n, normalize(l + view)), 0.0), 32.0) * 0.15 * att;
    }
    vec3 color = base.rgb * diffuse + specular + v_emission + u_emission;
    // Exponential-squared fog: clear near the eye, a wall of dark a few rooms away.
    float fd = u_fogDensity * dist;
    float fog = exp(-fd * fd);
    o_color = vec4(mix(u_fogColor, color, fog), base.a);
}
)";

inline const char* kDepthVs = R"(#version 300 es
layout(location = 0) in vec3 a_position;
uniform mat4 u_viewProj;
uniform mat4 u_model;
void main() { gl_Position = u_viewProj * u_model * vec4(a_position, 1.0); }
)";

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

inline const char* k2dFs = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_texture;
out vec4 o_color;
void main() { o_color = texture(u_texture, v_uv) * v_color; }
)";

// A full-screen triangle copying one texture (resolution scale upsampling, present).
inline const char* kBlitVs = R"(#version 300 es
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    v_uv = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

inline const char* kBlitFs = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
uniform sampler2D u_texture;
uniform float u_gamma;  // 1: as drawn; above 1 lifts the dark (the brightness setting)
out vec4 o_color;
void main() {
    vec3 c = texture(u_texture, v_uv).rgb;
    if (u_gamma != 1.0) c = pow(c, vec3(1.0 / u_gamma));
    o_color = vec4(c, 1.0);
}
)";

}  // namespace engine::render::shaders
