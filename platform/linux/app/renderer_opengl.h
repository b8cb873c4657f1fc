/*
 * The OpenGL renderer of the session view: a QOpenGLWidget that uploads the
 * session's surface buffer (OruSessionSurface) into one texture per frame,
 * the whole surface each time, and draws it scaled to the widget, top row
 * at the top. The texture's storage follows the surface size; the
 * surface's lock is held while the buffer is read. GUI thread only.
 *
 * Meant to be chosen by the session view when the environment variable
 * ORU_SESSION_RENDERER is "opengl" (OruSessionView_UseOpenGL); not chosen
 * yet: under Mesa its frames still come out black.
 */
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>

#include "platform/linux/app/session_view_model.h"

namespace quor::app
{

/* Whether ORU_SESSION_RENDERER asks for the OpenGL renderer (read once). */
bool OruSessionView_UseOpenGL();

class OruSessionRendererOpenGLView : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    explicit OruSessionRendererOpenGLView(QWidget* parent = nullptr);
    ~OruSessionRendererOpenGLView() override;

    /* The surface shown (borrowed, outlives the view), or NULL. */
    void SetSurface(OruSessionSurface* surface);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void ReleaseTexture();

    OruSessionSurface* surface_ = nullptr;
    QOpenGLTextureBlitter blitter_;
    GLuint texture_ = 0;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
};

} // namespace quor::app
