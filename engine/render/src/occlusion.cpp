#include "occlusion.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace engine::render {

namespace {

struct Point2 {
    double x, y;
};

double Cross(const Point2& o, const Point2& a, const Point2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull of `n` points, counter-clockwise, into `hull`; returns its vertex count.
// Fixed-size storage: no allocation per occluder.
template <size_t N>
int ConvexHull(std::array<Point2, N>& pts, int n, std::array<Point2, 2 * N>& hull) {
    std::sort(pts.begin(), pts.begin() + n,
              [](const Point2& a, const Point2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    int k = 0;
    for (int i = 0; i < n; ++i) {
        while (k >= 2 && Cross(hull[size_t(k - 2)], hull[size_t(k - 1)], pts[size_t(i)]) <= 0) --k;
        hull[size_t(k++)] = pts[size_t(i)];
    }
    for (int i = n - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && Cross(hull[size_t(k - 2)], hull[size_t(k - 1)], pts[size_t(i)]) <= 0) --k;
        hull[size_t(k++)] = pts[size_t(i)];
    }
    return std::max(k - 1, 0);
}

// How far inside every edge a written pixel must lie, and how much nearer than a tested
// box's nearest point an occluder must be: margins for rounding, in pixels and relative z.
constexpr double kEdgeMargin = 0.02;
constexpr float kDepthMargin = 1e-3f;

}  // namespace

void OcclusionBuffer::Begin(const glm::mat4& view, float proj00, float proj11, float nearPlane,
                            float aspect) {
    width_ = kWidth;
    const float a = std::isfinite(aspect) && aspect > 0.f ? aspect : 1.f;
    height_ = std::clamp(int(std::lround(float(kWidth) / a)), 8, 4 * kWidth);
    depth_.resize(size_t(width_) * size_t(height_));
    std::fill(depth_.begin(), depth_.end(), 0.f);
    view_ = view;
    sx_ = 0.5f * float(width_) * proj00;
    sy_ = 0.5f * float(height_) * proj11;
    near_ = std::max(nearPlane, 1e-3f);
    occluders_ = 0;
}

glm::vec2 OcclusionBuffer::ToPixel(glm::vec3 v) const {
    return {0.5f * float(width_) + sx_ * v.x / v.z, 0.5f * float(height_) + sy_ * v.y / v.z};
}

bool OcclusionBuffer::AddBox(const glm::mat4& world) {
    if (width_ == 0) return false;
    const glm::mat4 m = view_ * world;
    const glm::dvec3 o(m[3]);
    const glm::dvec3 axis[3] = {glm::dvec3(m[0]), glm::dvec3(m[1]), glm::dvec3(m[2])};
    const double det = glm::dot(axis[0], glm::cross(axis[1], axis[2]));
    // A mirrored box (negative determinant) is drawn inside out, its near faces culled: it
    // hides less than its solid would, so it occludes nothing.
    if (!std::isfinite(det) || det < 1e-9 || !std::isfinite(o.x + o.y + o.z)) return false;

    // Faces the camera sees the outside of. Along any ray that meets a convex solid, the
    // entry point is the farthest of its crossings of these planes, so the front surface's
    // 1 / z at a point of the silhouette is the smallest of the planes' 1 / z there.
    const double cx = 0.5 * width_, cy = 0.5 * height_;
    struct PlaneDepth {
        double a, b, c;  // 1 / z = a * px + b * py + c
    };
    std::array<PlaneDepth, 3> front{};
    int frontCount = 0;
    for (int k = 0; k < 3; ++k) {
        glm::dvec3 n = glm::cross(axis[(k + 1) % 3], axis[(k + 2) % 3]);
        if (glm::dot(n, axis[k]) < 0.0) n = -n;
        for (double s : {-1.0, 1.0}) {
            const glm::dvec3 ns = n * s;
            const double d = -glm::dot(ns, o + axis[k] * (0.5 * s));  // ns . p + d <= 0 inside
            // Opposite faces are never both seen from outside, so at most three pass.
            if (!(d > 0.0) || frontCount == 3) continue;
            // p = z (u, v, 1) with u = (px - cx) / sx: z (ns.x u + ns.y v + ns.z) = -d.
            const double a = -ns.x / (double(sx_) * d), b = -ns.y / (double(sy_) * d);
            front[size_t(frontCount++)] = {a, b, -ns.z / d - a * cx - b * cy};
        }
    }
    if (frontCount == 0) return false;  // the camera is inside it

    // The box cut at the near plane: corners in front of it and the crossings of the edges
    // through it, projected; their convex hull is the silhouette.
    glm::dvec3 corner[8];
    for (int i = 0; i < 8; ++i)
        corner[i] = o + axis[0] * ((i & 1) ? 0.5 : -0.5) + axis[1] * ((i & 2) ? 0.5 : -0.5) +
                    axis[2] * ((i & 4) ? 0.5 : -0.5);
    const double zn = near_;
    std::array<Point2, 20> pts{};
    int n = 0;
    auto project = [&](const glm::dvec3& v) {
        pts[size_t(n++)] = {cx + sx_ * v.x / v.z, cy + sy_ * v.y / v.z};
    };
    for (const glm::dvec3& c : corner)
        if (c.z >= zn) project(c);
    if (n == 0) return false;
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1) {
            if (i & bit) continue;
            const glm::dvec3& p = corner[i];
            const glm::dvec3& q = corner[i | bit];
            if ((p.z < zn) == (q.z < zn)) continue;
            project(p + (q - p) * ((zn - p.z) / (q.z - p.z)));
        }
    std::array<Point2, 40> hull{};
    const int hn = ConvexHull(pts, n, hull);
    if (hn < 3) return false;

    // Edges as e(p) = ex * px + ey * py + ec >= 0 inside, in pixels from the edge.
    struct Edge {
        double x, y, c;
    };
    std::array<Edge, 40> edges{};
    double yLo = 1e300, yHi = -1e300;
    for (int i = 0; i < hn; ++i) {
        const Point2& p = hull[size_t(i)];
        const Point2& q = hull[size_t((i + 1) % hn)];
        const double ex = -(q.y - p.y), ey = q.x - p.x;
        const double len = std::sqrt(ex * ex + ey * ey);
        if (len <= 0.0) return false;
        edges[size_t(i)] = {ex / len, ey / len, -(ex * p.x + ey * p.y) / len};
        yLo = std::min(yLo, p.y);
        yHi = std::max(yHi, p.y);
    }
    const int row0 = int(std::max(std::floor(yLo), 0.0));
    const int row1 = int(std::min(std::ceil(yHi), double(height_))) - 1;
    const double nearInv = 1.0 / zn;
    bool wrote = false;
    for (int y = row0; y <= row1; ++y) {
        // Pixels whose whole square [x, x + 1] x [y, y + 1] is inside every edge.
        double xs = 0.0, xe = double(width_ - 1);
        bool empty = false;
        for (int i = 0; i < hn && !empty; ++i) {
            const Edge& e = edges[size_t(i)];
            const double rest = e.c + std::min(e.y * y, e.y * (y + 1));  // the row's worst corner
            if (e.x > 1e-12)
                xs = std::max(xs, std::ceil((kEdgeMargin - rest) / e.x));
            else if (e.x < -1e-12)
                xe = std::min(xe, std::floor((kEdgeMargin - rest) / e.x) - 1.0);
            else if (rest < kEdgeMargin)
                empty = true;
            empty = empty || xs > xe;
        }
        if (empty) continue;
        // Over a pixel, the farthest the front surface reaches (each plane's smallest 1 / z at
        // the pixel's corners) and a bound on the nearest (the largest).
        std::array<double, 3> farOf{}, nearOf{};
        for (int k = 0; k < frontCount; ++k) {
            const PlaneDepth& f = front[size_t(k)];
            farOf[size_t(k)] = f.b * y + std::min(f.b, 0.0) + f.c + std::min(f.a, 0.0);
            nearOf[size_t(k)] = f.b * y + std::max(f.b, 0.0) + f.c + std::max(f.a, 0.0);
        }
        float* row = &depth_[size_t(y) * size_t(width_)];
        for (int x = int(xs); x <= int(xe); ++x) {
            double v = 1e300, vNear = 1e300;
            for (int k = 0; k < frontCount; ++k) {
                v = std::min(v, front[size_t(k)].a * x + farOf[size_t(k)]);
                vNear = std::min(vNear, front[size_t(k)].a * x + nearOf[size_t(k)]);
            }
            // The drawn box is its faces, not a solid: where its front face lies before the near
            // plane the face is clipped away and the camera sees past it. Such pixels stay open.
            if (v <= 0.0 || vNear >= nearInv * (1.0 - 1e-4)) continue;
            row[x] = std::max(row[x], float(v));
            wrote = true;
        }
    }
    if (wrote) ++occluders_;
    return wrote;
}

bool OcclusionBuffer::Visible(glm::vec3 lo, glm::vec3 hi) const {
    if (width_ == 0 || occluders_ == 0) return true;
    float zMin = 1e30f;
    glm::vec2 pMin(1e30f), pMax(-1e30f);
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 w((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        const glm::vec3 v(view_ * glm::vec4(w, 1.f));
        if (!(v.z >= near_)) return true;  // reaches past the near plane (or is not a number)
        zMin = std::min(zMin, v.z);
        const glm::vec2 p = ToPixel(v);
        pMin = glm::min(pMin, p);
        pMax = glm::max(pMax, p);
    }
    const int x0 = std::max(int(std::floor(std::max(pMin.x - 0.01f, -1.f))), 0);
    const int x1 = std::min(int(std::floor(std::min(pMax.x + 0.01f, float(width_)))), width_ - 1);
    const int y0 = std::max(int(std::floor(std::max(pMin.y - 0.01f, -1.f))), 0);
    const int y1 = std::min(int(std::floor(std::min(pMax.y + 0.01f, float(height_)))), height_ - 1);
    if (x0 > x1 || y0 > y1) return true;  // off screen: the frustum test's call, not ours
    const float nearest = (1.f / zMin) * (1.f + kDepthMargin);
    for (int y = y0; y <= y1; ++y) {
        const float* row = &depth_[size_t(y) * size_t(width_)];
        for (int x = x0; x <= x1; ++x)
            if (row[x] <= nearest) return true;
    }
    return false;
}

}  // namespace engine::render
