/*
 * Runs gen_single_normals on a second thread; start holds the caller until the pass reports
 * through on_settled or returns, and finish joins it for the result.
 */
#include "iv/normals_aside.h"

#include <system_error>

namespace iv {

void NORMALS_ASIDE::on_settled(void *aside, int32_t most_corners)
{
    auto *self = static_cast<NORMALS_ASIDE *>(aside);
    std::lock_guard<std::mutex> hold(self->lock);
    self->settled = true;
    self->most = most_corners;
    self->changed.notify_one();
}

bool NORMALS_ASIDE::start(pdms::OBJECT *obj, pdms::ALONG_THE_TABLE along)
{
    try {
        thread = std::thread([this, obj, along] {
            int32_t most_corners = -1;
            const int done = pdms::gen_single_normals(obj, &most_corners, along,
                                                      pdms::ONCE_SETTLED{on_settled, this});
            std::lock_guard<std::mutex> hold(lock);
            ended = true;
            result = done;
            // The caller may read most without the lock once start has returned, so a value given
            // at settling is not written again.
            if (!settled)
                most = most_corners;
            changed.notify_one();
        });
    } catch (const std::system_error &) {
        return false;
    }
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return settled || ended; });
    aside = settled;
    return true;
}

int NORMALS_ASIDE::finish()
{
    // The destructor's call after an earlier finish has nothing to join; joining also lets result
    // be read without the lock.
    if (thread.joinable())
        thread.join();
    return result;
}

}  // namespace iv
