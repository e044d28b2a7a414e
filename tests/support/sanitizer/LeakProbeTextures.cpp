// What the sanitized programs' leak check makes of scene-graph textures: one that the program
// makes from a picture of its own and loses, and those Qt Quick makes for its Image items.
//
//     leak-probe-textures own-texture|image-item <folder to write a picture in>
//
// own-texture: the program makes a texture with QQuickWindow::createTextureFromImage, as the
// rounded pictures and the bubbles do, and loses it. image-item: the window shows a picture in an
// Image item, and the program ends as the window programs do (the window, then the engine).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGTexture>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

__attribute__((noinline)) void loseATexture(QQuickWindow *window)
{
    QImage picture(24, 24, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    [[maybe_unused]] QSGTexture *volatile lost = window->createTextureFromImage(picture);
    lost = nullptr;
}

std::unique_ptr<QQuickWindow> windowWithAnImage(QQmlEngine &engine, const QString &folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("picture.png"));
    QImage picture(24, 24, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::blue);
    if (!picture.save(file))
        return nullptr;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Window { width: 60; height: 60; Image { source: '" +
                          QUrl::fromLocalFile(file).toEncoded() + "' } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window)
        std::fprintf(stderr, "leak-probe-textures: %s\n", qPrintable(component.errorString()));
    return window;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    QGuiApplication application(argc, argv);
    const bool ownTexture = std::strcmp(argv[1], "own-texture") == 0;
    if (!ownTexture && std::strcmp(argv[1], "image-item") != 0)
        return 2;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window =
        ownTexture ? std::make_unique<QQuickWindow>() : windowWithAnImage(engine, argv[2]);
    if (!window)
        return 2;
    int result = 2;
    // Once a frame is drawn: the scene graph is there and the picture shown.
    QObject::connect(
        window.get(), &QQuickWindow::afterRendering, window.get(),
        [&] {
            if (ownTexture)
                loseATexture(window.get());
            result = 0;
            QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    window->resize(60, 60);
    window->show();
    application.exec();
    window.reset();
    return result;
}
