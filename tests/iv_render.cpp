// The Inventor renderer of the tests: reads a scene with Coin (which loads its texture images)
// and renders it off screen, looking along a given axis at the box from (0,0,0) to (1,1,1), lit
// by one light from the eye. Writes the image as a binary PPM file.
//
//   iv_render scene.iv out.ppm size front|back
//
// front looks along -z, from above z = 1; back looks along +z, from below z = 0 (x then runs
// from right to left in the image). Exit status: 0 rendered, 1 the scene could not be read,
// 77 there is no display to render with.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoComplexity.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GL/freeglut.h>

static int read_errors = 0;

static void count_error(const SoError *error, void *)
{
    read_errors++;
    std::fprintf(stderr, "iv_render: %s\n", error->getDebugString().getString());
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: iv_render scene.iv out.ppm size front|back\n");
        return 1;
    }
    const int size = std::atoi(argv[3]);
    const bool front = std::strcmp(argv[4], "front") == 0;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "iv_render: no display\n");
        return 77;
    }

    SoDB::init();
    SoReadError::setHandlerCallback(count_error, nullptr);
    SoInput in;
    if (!in.openFile(argv[1])) {
        std::fprintf(stderr, "iv_render: cannot open %s\n", argv[1]);
        return 1;
    }
    SoSeparator *scene = SoDB::readAll(&in);
    if (!scene || read_errors > 0)
        return 1;
    scene->ref();

    auto *root = new SoSeparator;
    root->ref();
    auto *camera = new SoOrthographicCamera;
    camera->position.setValue(0.5f, 0.5f, front ? 5.0f : -5.0f);
    if (!front)
        camera->orientation.setValue(SbVec3f(0, 1, 0), float(M_PI));
    camera->height = 1.0f;
    camera->nearDistance = 1.0f;
    camera->farDistance = 10.0f;
    root->addChild(camera);
    auto *light = new SoDirectionalLight;
    light->direction.setValue(0, 0, front ? -1.0f : 1.0f);
    root->addChild(light);
    // Nearest texels: each pixel shows one texel's colour, not a blend of neighbours.
    auto *complexity = new SoComplexity;
    complexity->textureQuality = 0.2f;
    root->addChild(complexity);
    root->addChild(scene);

    const SbViewportRegion viewport{static_cast<short>(size), static_cast<short>(size)};
    // A window of our own to draw in: Coin's own off-screen contexts fail on servers without
    // hardware, such as Xvfb.
    int glut_argc = 1;
    char *glut_argv[] = {argv[0], nullptr};
    glutInit(&glut_argc, glut_argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DEPTH | GLUT_SINGLE);
    glutInitWindowSize(size, size);
    if (glutCreateWindow("iv_render") <= 0) {
        std::fprintf(stderr, "iv_render: no window to render in\n");
        return 77;
    }
    glEnable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SoGLRenderAction render(SbViewportRegion(static_cast<short>(size), static_cast<short>(size)));
    render.setCacheContext(1);
    render.apply(root);
    glFinish();
    std::vector<unsigned char> buffer(size_t(size) * size_t(size) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, buffer.data());
    const unsigned char *pixels = buffer.data();
    FILE *out = std::fopen(argv[2], "wb");
    if (!out)
        return 1;
    // The buffer's first row is the bottom one; PPM starts at the top.
    std::fprintf(out, "P6\n%d %d\n255\n", size, size);
    for (int y = size - 1; y >= 0; y--)
        std::fwrite(pixels + size_t(y) * size_t(size) * 3, 1, size_t(size) * 3, out);
    bool ok = std::fclose(out) == 0;
    root->unref();
    scene->unref();
    return ok ? 0 : 1;
}
