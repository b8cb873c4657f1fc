#include "platform/linux/app/renderer_opengl.h"

#include <QMatrix4x4>
#include <QOpenGLContext>

#include <cstdlib>
#include <cstring>

#include "utils/log_macros.h"

#define TAG "OruSessionRendererOpenGLView"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace quor::app
{

bool OruSessionView_UseOpenGL()
{
    static const bool use = []
    {
        const char* value = std::getenv("ORU_SESSION_RENDERER");
        return value && std::strcmp(value, "opengl") == 0;
    }();
    return use;
}

OruSessionRendererOpenGLView::OruSessionRendererOpenGLView(QWidget* parent) : QOpenGLWidget(parent)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(24);
    /* Buffer swaps wait for the display's refresh. */
    format.setSwapInterval(1);
    setFormat(format);
}

OruSessionRendererOpenGLView::~OruSessionRendererOpenGLView()
{
    /* QOpenGLWidget's destructor frees the context after this one ran:
     * the release must not be called back then. */
    if (context())
        disconnect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                   &OruSessionRendererOpenGLView::ReleaseGL);
    ReleaseGL();
}

void OruSessionRendererOpenGLView::ReleaseGL()
{
    if (!context())
        return;
    makeCurrent();
    if (texture_)
        glDeleteTextures(1, &texture_);
    texture_ = 0;
    textureWidth_ = textureHeight_ = 0;
    /* Its destructor frees its program and buffers in this context. */
    blitter_.reset();
    doneCurrent();
}

void OruSessionRendererOpenGLView::SetSurface(OruSessionSurface* surface)
{
    surface_ = surface;
    changedAll_ = true;
    update();
}

void OruSessionRendererOpenGLView::SurfaceChanged(const QRegion& region)
{
    changed_ += region;
    update();
}

void OruSessionRendererOpenGLView::initializeGL()
{
    /* Called again with a new context when the widget moves to another
     * window: what lived in the old one goes with it. */
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
            &OruSessionRendererOpenGLView::ReleaseGL, Qt::UniqueConnection);
    initializeOpenGLFunctions();
    blitter_ = std::make_unique<QOpenGLTextureBlitter>();
    if (!blitter_->create())
    {
        ORU_WLOG_ERR(TAG, "the texture blitter could not be made");
        blitter_.reset();
    }
    textureWidth_ = textureHeight_ = 0;
    changedAll_ = true;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void OruSessionRendererOpenGLView::paintGL()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!surface_ || !texture_ || !blitter_)
        return;
    {
        auto lock = surface_->Lock();
        const OruSurfaceGeometry g = surface_->Geometry();
        const uint8_t* buffer = surface_->Buffer();
        if (!buffer || g.width == 0 || g.height == 0)
            return;
        const int w = static_cast<int>(g.width);
        const int h = static_cast<int>(g.height);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(g.step / 4));
        /* New storage when the surface size changed, else the changed
         * parts replaced. */
        if (w != textureWidth_ || h != textureHeight_)
        {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, buffer);
            textureWidth_ = w;
            textureHeight_ = h;
        }
        else
        {
            const QRect whole(0, 0, w, h);
            const QRegion parts = changedAll_ ? QRegion(whole) : changed_ & whole;
            for (const QRect& r : parts)
                glTexSubImage2D(GL_TEXTURE_2D, 0, r.x(), r.y(), r.width(), r.height(), GL_BGRA,
                                GL_UNSIGNED_BYTE,
                                buffer + static_cast<size_t>(r.y()) * g.step +
                                    static_cast<size_t>(r.x()) * 4);
        }
        changed_ = QRegion();
        changedAll_ = false;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    const QRect viewport(QPoint(0, 0), size() * devicePixelRatio());
    glViewport(0, 0, viewport.width(), viewport.height());
    /* The fourth byte of a pixel is not alpha: the cleared alpha of 1 is
     * kept, so the widget stays opaque. */
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    blitter_->bind();
    const QMatrix4x4 target = QOpenGLTextureBlitter::targetTransform(QRectF(viewport), viewport);
    blitter_->blit(texture_, target, QOpenGLTextureBlitter::OriginTopLeft);
    blitter_->release();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

} // namespace quor::app
