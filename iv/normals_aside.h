// The face-normal pass on a thread of its own, so that a scene can start while the pass gives
// its polygons their normals. A pass on several threads first settles every polygon's place in
// the normals table and its list; from then on it takes no memory and cannot fail, and the
// parts of the scene before its normals need nothing more of it.
#ifndef IV_NORMALS_ASIDE_H
#define IV_NORMALS_ASIDE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pdms/normals_along.h"
#include "pdms/pdms.h"

namespace iv {

class NORMALS_ASIDE {
public:
    NORMALS_ASIDE() = default;
    ~NORMALS_ASIDE() { finish(); }
    NORMALS_ASIDE(const NORMALS_ASIDE &) = delete;
    NORMALS_ASIDE &operator=(const NORMALS_ASIDE &) = delete;

    // Starts gen_single_normals(obj, ..., along) and waits until the pass has settled its lists
    // or has ended. False, with nothing started, when there is no thread for it.
    bool start(pdms::OBJECT *obj, pdms::ALONG_THE_TABLE along);

    // The pass goes on aside: it settled its lists and will give every polygon its normal.
    bool going_on() const { return aside; }

    // What the pass gives as the most corners of a polygon, once settled or ended.
    int32_t most_corners() const { return most; }

    // Waits for the end of a pass started: gen_single_normals' result.
    int finish();

private:
    static void on_settled(void *aside, int32_t most_corners);

    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    bool settled = false;  // these four under lock while the pass runs
    bool ended = false;
    int result = 0;
    int32_t most = -1;
    bool aside = false;  // this thread's: settled while running
};

}  // namespace iv

#endif
