// The start of the tests' Coin tools that read a scene and report what is wrong with it: Coin's
// errors counted and written to stderr under the tool's name, and the scene read whole.
//
// A Texture2 image that cannot be found is not an error of the scene: the converter names
// images that usually live elsewhere, so Coin's complaints about them are left out.
#ifndef TESTS_COIN_READER_H
#define TESTS_COIN_READER_H

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdio>
#include <cstring>

namespace coin_reader {

struct ERRORS {
    const char *tool;    // the name the messages begin with
    bool notes;          // Coin's warnings are written too, as notes (they are never counted)
    int count = 0;
};

inline bool is_missing_texture(const SoError *error)
{
    const char *text = error->getDebugString().getString();
    return std::strstr(text, "Could not read texture file") != nullptr ||
           std::strstr(text, "SbImage::readFile(): couldn't find") != nullptr;
}

inline void count_error(const SoError *error, void *data)
{
    ERRORS *errors = static_cast<ERRORS *>(data);
    if (is_missing_texture(error))
        return;
    if (error->isOfType(SoDebugError::getClassTypeId()) &&
        static_cast<const SoDebugError *>(error)->getSeverity() != SoDebugError::ERROR) {
        if (errors->notes)
            std::fprintf(stderr, "%s: note: %s\n", errors->tool, error->getDebugString().getString());
        return;
    }
    std::fprintf(stderr, "%s: %s\n", errors->tool, error->getDebugString().getString());
    errors->count++;
}

// Starts Coin with every error it reports from now on counted in errors.
inline void start(ERRORS *errors)
{
    SoDB::init();
    SoReadError::setHandlerCallback(count_error, errors);
    SoDebugError::setHandlerCallback(count_error, errors);
    SoError::setHandlerCallback(count_error, errors);
}

// The scene in the file at path (or on standard input for "-", where stdin_allowed), referenced;
// null, with the reason on stderr, when it cannot be opened or read.
inline SoSeparator *read_scene(const ERRORS &errors, const char *path, bool stdin_allowed)
{
    SoInput in;
    if (!(stdin_allowed && std::strcmp(path, "-") == 0) && !in.openFile(path)) {
        std::fprintf(stderr, "%s: cannot open %s\n", errors.tool, path);
        return nullptr;
    }
    SoSeparator *root = SoDB::readAll(&in);
    if (!root) {
        std::fprintf(stderr, "%s: %s: the scene could not be read\n", errors.tool, path);
        return nullptr;
    }
    root->ref();
    return root;
}

}  // namespace coin_reader

#endif
