/*
 * The OpenGL renderer of the session view: a QOpenGLWidget that keeps the
 * session's surface buffer (OruSessionSurface) in one texture and draws it
 * scaled to the widget, top row at the top. A frame uploads only the parts
 * of the surface changed since the last one (SurfaceChanged); new texture
 * storage (a new surface size or a new context) takes the whole surface.
 * The surface's lock is held while the buffer is read. GUI thread only.
 *
 * Chosen by the session view when the environment variable
 * ORU_SESSION_RENDERER is "opengl" (OruSessionView_UseOpenGL). It needs a
 * platform with OpenGL widgets (xcb; not the offscreen one). When the
 * widget moves to another window Qt gives it a new context: the texture and
 * the blitter are made again there.
 */
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>

#include <memory>

#include "platform/linux/app/renderer.h"
#include "platform/linux/app/session_view_model.h"

namespace quor::app
{

/* Whether ORU_SESSION_RENDERER asks for the OpenGL renderer (read once). */
bool OruSessionView_UseOpenGL();

class OruSessionRendererOpenGLView : public QOpenGLWidget,
                                     public OruSessionRenderer,
                                     protected QOpenGLFunctions
{
    Q_OBJECT

public:
    explicit OruSessionRendererOpenGLView(QWidget* parent = nullptr);
    ~OruSessionRendererOpenGLView() override;

    void SetSurface(OruSessionSurface* surface) override;
    void SurfaceChanged(const QRegion& region) override;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    /* Frees the texture and the blitter of the current context. */
    void ReleaseGL();

    OruSessionSurface* surface_ = nullptr;
    /* Made anew in each context (a destroyed blitter cannot be made
     * again). */
    std::unique_ptr<QOpenGLTextureBlitter> blitter_;
    GLuint texture_ = 0;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    /* Surface parts not yet in the texture; all of it when set. */
    QRegion changed_;
    bool changedAll_ = true;
};

} // namespace quor::app
