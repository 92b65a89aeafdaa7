#include "multiband/editor/OverviewRenderer.h"

#include "multiband/editor/OverviewDraw.h"

namespace zavui {

void OverviewRenderer::drawOverview(tvui::Canvas& vg, int font, int logo, const ZavDrawState& ds, float ratio,
                                    const Particles& particles, bool grip)
{
    (void)ratio;
    drawOverviewStatic(vg, font, logo, ds);
    drawOverviewLive(vg, font, ds);
    particles.draw(vg, kOverviewParticleArea);
    drawResizeGrip(vg, grip);
}

void OverviewRenderer::drawZoomed(tvui::Canvas& vg, int font, int logo, const ZavDrawState& ds, int b, float ratio,
                                  const Particles& particles, bool grip)
{
    (void)ratio;
    drawZoomHeader(vg, font, logo, ds, b);
    drawZoomStatusLine(vg, font, ds);
    particles.draw(vg, kZoomParticleArea);
    drawResizeGrip(vg, grip);
}

void OverviewRenderer::release(tvui::Canvas& vg)
{
    (void)vg;
}

} // namespace zavui
