/*
 * The secondary cursor window (secondary_cursor_window.h).
 */
#include "platform/linux/app/secondary_cursor_window.h"

#include <atomic>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace quor::app
{

namespace
{

/* Written once on the GUI thread; read from any thread. The window lives
 * until the process ends. */
std::atomic<SecondaryCursorWindowController*> g_window{nullptr};

} // namespace

SecondaryCursorWindowController::SecondaryCursorWindowController()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    imgCursor_ = new QLabel(this);
    imgCursor_->setAttribute(Qt::WA_TranslucentBackground);
    layout->addWidget(imgCursor_);
}

SecondaryCursorWindowController* SecondaryCursorWindowController::InitWindow()
{
    SecondaryCursorWindowController* window = g_window.load();
    if (!window)
    {
        window = new SecondaryCursorWindowController();
        g_window.store(window);
    }
    return window;
}

bool SecondaryCursorWindowController::IsCursorVisible() { return g_window.load() != nullptr; }

void SecondaryCursorWindowController::HideCursor() {}

void SecondaryCursorWindowController::SetPosition(int x, int y)
{
    (void)x;
    (void)y;
}

void SecondaryCursorWindowController::SetCursorImage(const QImage& image)
{
    imgCursor_->setPixmap(QPixmap::fromImage(image));
}

void SecondaryCursorWindowController::SetWindowPosition(int x, int y)
{
    (void)x;
    (void)y;
}

} // namespace quor::app
