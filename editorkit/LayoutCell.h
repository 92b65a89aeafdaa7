#pragma once
// The layout-table pattern both editors build on: a table of cells (id, rectangle, shape, edited
// parameter, presence rule, editions), ordered topmost first, read by the drawing (every control
// is drawn at its cell) and by hit testing (the first present cell that contains the point wins),
// so that what is not drawn is not hit. Each edition gives its own presence rules (the When type
// and a predicate over its draw state) and, where cells move, its own rectangle rule.
// Coordinates are canvas units, origin top left.
#include <cstdint>

namespace tvkit {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    // True when (px, py) lies inside, edges included. Any thread.
    constexpr bool contains(float px, float py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
};

enum class Shape : std::uint8_t { Rect, Circle };

// One control: its id, rectangle (for a circle the square around it), shape, edited parameter
// (-1 none), presence rule and the editions that have it (a bit mask of the edition's choosing).
template <class When>
struct Cell {
    std::int16_t id;
    Rect r;
    Shape shape;
    std::int16_t param;
    When when;
    std::uint8_t editions;
};

// True when rectangle r of a cell of shape contains (x, y): a rectangle with its edges, a circle
// by its radius (half of r.w, centred in r). Any thread.
constexpr bool ShapeContains(Shape shape, const Rect& r, float x, float y)
{
    if (shape == Shape::Circle) {
        const float dx = x - (r.x + r.w / 2);
        const float dy = y - (r.y + r.h / 2);
        const float radius = r.w / 2;
        return dx * dx + dy * dy <= radius * radius;
    }
    return r.contains(x, y);
}

// The first cell of cells (topmost first) that present(cell) admits and whose rectOf(cell)
// contains (x, y) by its shape, or nullptr. Any thread.
template <class Cells, class Present, class RectOf>
auto HitTopmost(const Cells& cells, float x, float y, Present present, RectOf rectOf) -> decltype(&*cells.begin())
{
    for (const auto& c : cells)
        if (present(c) && ShapeContains(c.shape, rectOf(c), x, y))
            return &c;
    return nullptr;
}

} // namespace tvkit
