/*
 * The window that would draw a remote user's cursor over this machine's
 * screen while it is shared: transparent, always on top, letting every
 * click through. This desktop back end does not draw a remote cursor, so
 * the window is made (once, on demand, never shown) and its position and
 * visibility calls do nothing; they may be called at any time, also when
 * the window was never made (the sharing side hides the cursor when a
 * viewer leaves).
 *
 * Threads: InitWindow and SetCursorImage on the GUI thread; the position
 * calls, HideCursor and IsCursorVisible on any thread.
 */
#pragma once

#include <QWidget>

class QImage;
class QLabel;

namespace quor::app
{

class SecondaryCursorWindowController : public QWidget
{
    Q_OBJECT

public:
    /* The process-wide window, made on the first call without showing it. */
    static SecondaryCursorWindowController* InitWindow();
    /* True once the process-wide window exists. */
    static bool IsCursorVisible();
    /* Nothing to move or hide here. */
    static void HideCursor();
    static void SetPosition(int x, int y);

    void SetCursorImage(const QImage& image);
    void SetWindowPosition(int x, int y);

    QLabel* cursorImageView() const { return imgCursor_; }

private:
    SecondaryCursorWindowController();

    QLabel* imgCursor_ = nullptr;
};

} // namespace quor::app
