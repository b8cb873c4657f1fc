/*
 * The overlay of the session view and the global key tap.
 *
 * OruSessionOverlayView is a label over the session's scroll-area viewport
 * that shows a state image (paused, view only) 64 x 64 pixels, kept centred
 * while its parent resizes. It lets every mouse event through to the view
 * below.
 *
 * OruEventTap stands for a listen-only tap of key events that reach the
 * system before any window. X11 offers no such tap, so Create always
 * fails: the tap is never installed and never enabled.
 *
 * GUI thread only.
 */
#pragma once

#include <QLabel>
#include <QString>

#include "utils/attributes.h"

namespace quor::app
{

class OruSessionOverlayView : public QLabel
{
    Q_OBJECT

public:
    /* Over parent (the viewport), centred in it. */
    explicit OruSessionOverlayView(QWidget* parent);

    /* Shows the named image ("img_paused_overlay", "img_viewing_overlay"),
     * or nothing for an empty name. */
    void SetImage(const QString& name);
    QString ImageName() const { return imageName_; }

    static constexpr int kImageSide = 64;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Centre();

    QString imageName_;
};

class OruEventTap
{
public:
    OruEventTap() = default;
    ~OruEventTap() { Destroy(); }
    OruEventTap(const OruEventTap&) = delete;
    OruEventTap& operator=(const OruEventTap&) = delete;

    using Callback = void (*)(void* context, int type, void* event);
    /* Replaces any tap by a new one; false (no tap) on this system. */
    ORU_MUST_CHECK bool Create(uint32_t location, uint32_t place, uint64_t events,
                               Callback callback, void* context);
    void Destroy();
    /* Whether a tap exists and is enabled. */
    bool Enabled() const { return installed_ && enabled_; }
    /* Nothing without a tap. */
    void SetEnabled(bool enabled);

private:
    bool installed_ = false;
    bool enabled_ = false;
};

} // namespace quor::app
