#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit {
class View;
}

namespace kit::detail {

struct LayoutCache;

// The constraint solver and the layout passes of one tree. Each axis is solved on its own by
// propagation: every view has a position and a size per axis, every constraint and every fixed
// frame is one linear equation over them, and an equation with one unknown left gives it. Where
// propagation stalls, a view takes its text's size, then keeps its frame; views that depend on
// each other in a cycle keep their frames. Conflicts let the later constraint win. The last full
// solve is kept, so a pass after only constants changed solves again just the equations they
// reach. Main thread.
class LayoutEngine {
public:
    // Runs passes until the tree stops marking itself (at most 8), calling viewDidLayout of the
    // controllers in the tree after each.
    static void layout(View& root);

    // Solves the tree with the constants being shown into the views' presentation frames.
    static void solvePresentation(View& root);

    // How many layout passes re-solved only what changed constants reach (for tests).
    static std::uint64_t partialSolves();

    // How many views the last full solve of the tree under `root` laid out (0 without one).
    static std::size_t solvedViewCount(const View& root);

private:
    static void solve(View& root, bool presentation);
    // Re-solves after only constants changed; false when a full solve is needed.
    static bool solveChangedConstants(View& root);
    static void writeFrame(const LayoutCache& cache, std::uint32_t index, bool presentation);
    // The tree in order, superviews first, numbered for the running pass.
    static void collect(View& view, std::vector<View*>& views);
};

}  // namespace kit::detail
