/*
 * Turns the constraints of a view tree into frames. Each pass of layout first tries to push
 * changed constants through the last solved system, and where that cannot give the answer it
 * solves the tree afresh. A fresh solve numbers the views, gathers the constraints whose items are
 * in the tree, and runs one solver per axis; the two share nothing but the measured intrinsic
 * sizes. Solver values are distances from the root's top-left, counted downwards, and writeFrame
 * turns them into frames relative to the superview. A solve for the model leaves its system cached
 * on the root for the next pass; one for the presentation writes presentation frames and leaves
 * that cache alone.
 */
#include "LayoutEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Kit.h"
#include "LayoutConstraint.h"
#include "View.h"
#include "ViewController.h"

namespace kit::detail {
namespace {

// Bounds the loop in layout, since a controller's viewDidLayout can mark the tree again on every
// pass. The message printed there spells the number out, so the two change together.
constexpr int maximumPasses = 8;
// Stands both for a view that has no index in the current numbering and for a constraint that has
// no equation on an axis.
constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
// Fixed frames (views that keep their frame, the root) beat every constraint.
constexpr std::uint64_t fixedSerial = std::numeric_limits<std::uint64_t>::max();

enum class Axis { horizontal, vertical };

// Names the current numbering of views. A view's layoutIndex_ counts only while its
// layoutGeneration_ equals this, so raising the number makes all earlier indices stale at once
// without visiting the views.
std::uint64_t layoutGeneration = 0;

// One line per distinct trouble, however often layout runs into it.
void reportOnce(const std::string& key, const std::string& line) {
    static std::unordered_set<std::string> reported;
    // Keeps the memory of past troubles bounded; after a clear, an old trouble may be printed once
    // more.
    if (reported.size() > 10000) {
        reported.clear();
    }
    if (reported.insert(key).second) {
        debugLine(line);
    }
}

// An attribute as a weighted sum of a view's position and size: minWeight x min + sizeWeight x
// size. For a view at 20 with width 100, right is 20 + 100 = 120, centerX is 20 + 50 = 70 and
// width is 0 + 100 = 100.
struct AttributeShape {
    Axis axis;
    bool isSize;
    double minWeight;   // weight of the view's leading/top position
    double sizeWeight;  // weight of its size
};

// Leading is the same as left and trailing the same as right, so nothing is mirrored for
// right-to-left text. An empty answer keeps a constraint out of the system.
std::optional<AttributeShape> shapeOf(LayoutAttribute attribute) {
    switch (attribute) {
        case LayoutAttribute::left:
        case LayoutAttribute::leading: return AttributeShape{Axis::horizontal, false, 1, 0};
        case LayoutAttribute::right:
        case LayoutAttribute::trailing: return AttributeShape{Axis::horizontal, false, 1, 1};
        case LayoutAttribute::centerX: return AttributeShape{Axis::horizontal, false, 1, 0.5};
        case LayoutAttribute::width: return AttributeShape{Axis::horizontal, true, 0, 1};
        case LayoutAttribute::top: return AttributeShape{Axis::vertical, false, 1, 0};
        case LayoutAttribute::bottom: return AttributeShape{Axis::vertical, false, 1, 1};
        case LayoutAttribute::centerY: return AttributeShape{Axis::vertical, false, 1, 0.5};
        case LayoutAttribute::height: return AttributeShape{Axis::vertical, true, 0, 1};
        case LayoutAttribute::notAnAttribute: return std::nullopt;
    }
    return std::nullopt;
}

// Packed small: a long list has a hundred thousand of these per axis. Term t is
// coefficients[t] times the variable variables[t].
struct Equation {
    // At most five terms: two views' position and size and a reference edge.
    std::array<double, 5> coefficients{};
    // The right-hand side: the terms add up to this.
    double constant = 0;
    const LayoutConstraint* source = nullptr;  // null for a fixed frame
    std::array<std::uint32_t, 5> variables{};
    // The view the equation is about. When propagation stalls, this decides whose variables the
    // equation is expected to set and whose it merely refers to.
    std::uint32_t firstView = 0;
    // How many terms still have an unknown variable. At 1 the equation yields that variable; at 0
    // it has nothing left to set and becomes a check.
    int unknowns = 0;
    std::uint8_t termCount = 0;
    // Set once the equation has yielded its variable, been checked, or been given up with a cycle;
    // a done equation is skipped when it comes off the queue again.
    bool done = false;

    // Keeps one term per variable, because unknowns counts terms: a variable listed twice would
    // look like two unknowns. For view.right = view.left + 80 the position gets 1 and then -1,
    // which leaves a zero term for compact to drop and size = 80.
    void add(std::uint32_t variable, double coefficient) {
        if (coefficient == 0) {
            return;
        }
        for (std::uint8_t i = 0; i < termCount; ++i) {
            if (variables[i] == variable) {
                coefficients[i] += coefficient;
                return;
            }
        }
        variables[termCount] = variable;
        coefficients[termCount] = coefficient;
        ++termCount;
    }
    // Drops terms that cancelled out. It must run before the unknowns are counted, or the equation
    // would wait for a variable it does not depend on, or divide by a coefficient close to zero.
    void compact() {
        std::uint8_t kept = 0;
        for (std::uint8_t i = 0; i < termCount; ++i) {
            if (std::abs(coefficients[i]) > 1e-12) {
                variables[kept] = variables[i];
                coefficients[kept] = coefficients[i];
                ++kept;
            }
        }
        termCount = kept;
    }
    // A fixed frame counts as the latest of all, so the comparisons in resolveConflict let it win
    // without a case of its own.
    std::uint64_t serial() const { return source != nullptr ? source->serial() : fixedSerial; }
};

// Puts constraints in the order they were added (by serial, each one unique) in time linear in
// their number: the serials' distances from the smallest are sorted by their digits, lowest
// first, with one array of room beside the list.
void sortBySerial(std::vector<const LayoutConstraint*>& constraints) {
    constexpr std::size_t fewForDigits = 256;
    if (constraints.size() < fewForDigits) {
        std::sort(constraints.begin(), constraints.end(),
                  [](const LayoutConstraint* a, const LayoutConstraint* b) { return a->serial() < b->serial(); });
        return;
    }
    std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t high = 0;
    // Working with distances from the smallest serial makes the number of rounds depend on the
    // spread and not on how large the serials have grown. A spread of 100000 needs 17 bits, so two
    // rounds of 11 bits do.
    for (const LayoutConstraint* c : constraints) {
        low = std::min(low, c->serial());
        high = std::max(high, c->serial());
    }
    constexpr unsigned digitBits = 11;
    constexpr std::uint64_t digitMask = (std::uint64_t{1} << digitBits) - 1;
    std::vector<const LayoutConstraint*> scratch(constraints.size());
    // Each round must keep the order of equal digits, since that order carries the result of the
    // lower digits. The shifts run 0, 11, 22 up to 55; the bound of 64 stops before a shift as
    // wide as the type, which is undefined.
    for (unsigned shift = 0; shift < 64 && ((high - low) >> shift) != 0; shift += digitBits) {
        const auto digit = [&](const LayoutConstraint* c) { return ((c->serial() - low) >> shift) & digitMask; };
        std::array<std::size_t, digitMask + 2> start{};
        for (const LayoutConstraint* c : constraints) {
            // Counted one slot up, so that after the running sum start[d] is the place of the
            // first constraint with digit d.
            ++start[digit(c) + 1];
        }
        for (std::size_t d = 1; d < start.size(); ++d) {
            start[d] += start[d - 1];
        }
        for (const LayoutConstraint* c : constraints) {
            scratch[start[digit(c)]++] = c;
        }
        constraints.swap(scratch);
    }
}

// What set a variable: an equation, a fixed or kept frame, or a default (text size, old frame)
// that gives way to any equation.
constexpr std::int64_t byFixedFrame = -1;
// Both marks are negative so that they can share determiner_ with equation indices, which count
// from 0.
constexpr std::int64_t byDefault = -2;

}  // namespace

// Solves one axis by substitution. View i has two variables, 2i for its position and 2i + 1 for
// its size. An equation with one unknown left yields it, which may bring other equations down to
// one; when none is left to use, unstall supplies a value and propagation goes on. The solver
// refers to the caller's views, constraints and intrinsic sizes, so those must outlive it.
class AxisSolver {
public:
    AxisSolver(Axis axis, const std::vector<View*>& views, const std::vector<const LayoutConstraint*>& constraints,
               std::vector<std::optional<std::optional<Size>>>& intrinsic, bool presentation)
        : axis_(axis), views_(views), constraints_(constraints), intrinsic_(intrinsic), presentation_(presentation) {}

    // Fills positions (top-down on the vertical axis, from the root's top-left) and sizes.
    void run() {
        const std::size_t n = views_.size();
        vetoed_.assign(2 * n, false);
        std::unordered_set<std::uint64_t> disabled;
        // Each restart follows either a new veto on a variable or a newly disabled constraint, and
        // neither is undone during the run. That allows at most 2n plus the number of constraints
        // restarts, so the bound leaves room for a last attempt that goes through.
        for (std::size_t attempt = 0; attempt <= constraints_.size() + 2 * n + 1; ++attempt) {
            build(disabled);
            if (propagate(disabled)) {
                break;
            }
        }
    }

    double value(std::uint32_t variable) const { return value_[variable]; }

    // After the constants of `changed` (and nothing else) changed since the full solve that
    // built this system: solves again only the equations those constants reach, through
    // variables that more than a constant decides, and adds the views whose values it set to
    // `touched`. Answers false, leaving the system unusable, where only a full solve gives the
    // same frames: a conflict, a default (text size, kept frame) or cycle in the part reached,
    // or a constraint the full solve did not see.
    bool resolveChanged(const std::vector<const LayoutConstraint*>& changed, std::uint64_t stamp,
                        std::vector<std::uint32_t>& touched) {
        // Which constraint lost depended on the old constants, and the new ones might agree, so
        // the choice has to be made again from the start.
        if (hadConflict_) {
            return false;
        }
        inComponent_.assign(known_.size(), 0);
        equationInComponent_.assign(equations_.size(), 0);
        std::vector<std::uint32_t> equations;
        std::vector<std::uint32_t> variables;
        // The list doubles as the work list of the search below, and the flag keeps an equation
        // from entering twice.
        const auto addEquation = [&](std::uint32_t k) {
            if (!equationInComponent_[k]) {
                equationInComponent_[k] = 1;
                equations.push_back(k);
            }
        };
        for (const LayoutConstraint* c : changed) {
            // A different stamp means that equationIndex_ points into some other system.
            if (c->solveStamp_ != stamp) {
                return false;
            }
            const std::uint32_t k = c->equationIndex_[axisIndex()];
            if (k == none) {
                continue;  // on the other axis, or ignored
            }
            // Written into the kept system at once, so after an answer of false the equations and
            // values no longer belong together and the caller has to replace them.
            equations_[k].constant = c->constant();
            addEquation(k);
        }
        // A variable decided by a lone constant of an unchanged equation (a fixed frame, the
        // root, a constant size) bounds the part; every other one joins it with its equations.
        const auto isBoundary = [&](std::uint32_t variable) {
            // The last test matters when the lone constant is the one that changed: for a width
            // going from 80 to 90 the size must be solved again, while an unchanged width of 80
            // ends the search there.
            const std::int64_t d = determiner_[variable];
            return d >= 0 && equations_[static_cast<std::size_t>(d)].termCount == 1 &&
                   !equationInComponent_[static_cast<std::size_t>(d)];
        };
        // Walked by index because addEquation appends to the list during the loop. It ends when
        // the part reached has no further variable to open.
        for (std::size_t next = 0; next < equations.size(); ++next) {
            const Equation& e = equations_[equations[next]];
            for (std::uint8_t t = 0; t < e.termCount; ++t) {
                const std::uint32_t variable = e.variables[t];
                if (inComponent_[variable] || isBoundary(variable)) {
                    continue;
                }
                // Such values were chosen where propagation stalled, and the replay below has no
                // step that would choose them again.
                if (determiner_[variable] < 0) {
                    return false;  // a default or a kept frame decided it
                }
                inComponent_[variable] = 1;
                variables.push_back(variable);
                // Equations that merely checked the variable join too, because the new value may
                // break them.
                for (std::uint32_t u = offsets_[variable]; u < offsets_[variable + 1]; ++u) {
                    addEquation(uses_[u]);
                }
            }
        }
        for (const std::uint32_t variable : variables) {
            known_[variable] = false;
        }
        queue_.clear();
        // Each equation that uses a reopened variable is in this list, so the countdown in
        // setKnown meets only unknowns counted afresh here. Variables outside the part stay known
        // and act as constants.
        for (const std::uint32_t k : equations) {
            Equation& e = equations_[k];
            e.done = false;
            e.unknowns = 0;
            for (std::uint8_t t = 0; t < e.termCount; ++t) {
                e.unknowns += known_[e.variables[t]] ? 0 : 1;
            }
            if (e.unknowns <= 1) {
                queue_.push_back(k);
            }
        }
        while (!queue_.empty()) {
            const std::uint32_t k = queue_.back();
            queue_.pop_back();
            Equation& e = equations_[k];
            if (e.done) {
                continue;
            }
            e.done = true;
            if (e.unknowns == 0) {
                // A redundant equation that held before may fail with the new constant. That is a
                // new conflict, and choosing and reporting the loser belongs to the full solve.
                if (!consistent(e)) {
                    return false;
                }
                continue;
            }
            double rest = e.constant;
            std::uint8_t open = 0;
            for (std::uint8_t t = 0; t < e.termCount; ++t) {
                if (known_[e.variables[t]]) {
                    rest -= e.coefficients[t] * value_[e.variables[t]];
                } else {
                    open = t;
                }
            }
            const double solved = rest / e.coefficients[open];
            if (!std::isfinite(solved)) {
                return false;
            }
            setKnown(e.variables[open], solved, k);
        }
        for (const std::uint32_t variable : variables) {
            // The equations alone did not reach this variable again, so the old value would have
            // to be guessed.
            if (!known_[variable]) {
                return false;
            }
            // A view whose position and size both changed appears twice; the caller has to allow
            // for that.
            touched.push_back(variable / 2);
        }
        return true;
    }

private:
    static std::uint32_t minVar(std::uint32_t view) { return 2 * view; }
    static std::uint32_t sizeVar(std::uint32_t view) { return 2 * view + 1; }

    // Answers none for null and for a view that is not part of the current numbering, whatever
    // index it still carries.
    std::uint32_t indexOf(const View* view) const {
        return view != nullptr && view->layoutGeneration_ == layoutGeneration ? view->layoutIndex_ : none;
    }
    // The root counts as having no superview even when it sits in one, which ends the tree at
    // index 0.
    std::uint32_t superIndex(std::uint32_t view) const {
        return view == 0 ? none : indexOf(views_[view]->superview_);
    }
    bool superFlipped(std::uint32_t view) const {
        const View* parent = views_[view]->superview_;
        return parent != nullptr && parent->isFlipped();
    }
    // The frame's own coordinate, not yet turned top-down: in an unflipped superview y is the
    // distance from the bottom.
    double frameMin(std::uint32_t view) const {
        const Rect& f = views_[view]->frame_;
        return axis_ == Axis::horizontal ? f.origin.x : f.origin.y;
    }
    double frameSize(std::uint32_t view) const {
        const Rect& f = views_[view]->frame_;
        return axis_ == Axis::horizontal ? f.size.width : f.size.height;
    }

    // The equation that keeps a view's frame in its superview: x and a flipped superview's y
    // keep the distance from the leading edge, an unflipped superview's y the distance from the
    // bottom (in top-down terms: min = super.min + super.size - y - size).
    Equation keepPosition(std::uint32_t view) const {
        Equation e;
        const std::uint32_t parent = superIndex(view);
        e.firstView = view;
        e.add(minVar(view), 1);
        if (parent == none) {
            e.constant = 0;
            return e;
        }
        e.add(minVar(parent), -1);
        // With a superview at 0 of height 200 and a view with y 30 and height 50, the top-down
        // position is 200 - 30 - 50 = 120, and the equation reads 120 - 0 - 200 + 50 = -30. The
        // view's size is a term, so a view that gets taller grows upwards from a bottom edge that
        // stays put.
        if (axis_ == Axis::vertical && !superFlipped(view)) {
            e.add(sizeVar(parent), -1);
            e.add(sizeVar(view), 1);
            e.constant = -frameMin(view);
        } else {
            e.constant = frameMin(view);
        }
        return e;
    }

    // The closest view that holds both, which can be one of the two: for a label and the panel
    // around it, the panel. Answers none when they share no ancestor or the shared one is outside
    // the numbered tree.
    std::uint32_t referenceOf(std::uint32_t first, std::uint32_t second) const {
        const View* a = views_[first];
        const View* b = views_[second];
        if (a->isDescendantOf(*b)) return second;
        if (b->isDescendantOf(*a)) return first;
        for (const View* v = a->superview_; v != nullptr; v = v->superview_) {
            if (b->isDescendantOf(*v)) return indexOf(v);
        }
        return none;
    }

    std::size_t axisIndex() const { return axis_ == Axis::horizontal ? 0 : 1; }

    // Brings the constraint into the form terms = constant, with the second item's terms moved to
    // the left and negated. Both axes are offered each constraint, and the one that does not match
    // the first attribute returns early.
    void addConstraintEquation(const LayoutConstraint& c) {
        const auto firstShape = shapeOf(c.firstAttribute());
        if (!firstShape || firstShape->axis != axis_) {
            return;
        }
        // Needs no check for none, because solve lets through only constraints whose items were
        // numbered just before.
        const std::uint32_t first = indexOf(c.firstItem());
        Equation e;
        e.source = &c;
        e.firstView = first;
        e.constant = presentation_ ? c.presentationConstant() : c.constant();
        e.add(minVar(first), firstShape->minWeight);
        e.add(sizeVar(first), firstShape->sizeWeight);
        if (!c.hasSecondItem()) {
            if (!firstShape->isSize) {
                // A lone position is measured from the superview's leading or top edge.
                const std::uint32_t parent = superIndex(first);
                // The root has no superview in the tree, so a lone position on it counts from 0.
                if (parent != none) {
                    e.add(minVar(parent), -1);
                }
            }
        } else {
            const auto secondShape = shapeOf(c.secondAttribute());
            // Tested on the first attribute's axis alone, since the other axis has returned above;
            // the trouble is met once per solve attempt and not twice.
            if (!secondShape || secondShape->axis != axis_ || secondShape->isSize != firstShape->isSize) {
                reportOnce("mixed:" + std::to_string(c.serial()),
                           "kit: constraint ignored, it mixes axes or sizes with positions: " + c.description());
                return;
            }
            const std::uint32_t second = indexOf(c.secondItem());
            const double m = c.multiplier();
            e.add(minVar(second), -m * secondShape->minWeight);
            e.add(sizeVar(second), -m * secondShape->sizeWeight);
            // With the container at 100, the second view at 130 and a multiplier of 2, the first
            // view belongs at 100 + 2 x 30 = 160, and the equation gives 160 - 2 x 130 + (2 - 1) x
            // 100 = 0. With a multiplier of 1 the container's edge cancels out, and sizes have no
            // edge to count from.
            if (!firstShape->isSize && m != 1) {
                // Positions with a multiplier count from the leading edge of the views' closest
                // common container.
                const std::uint32_t reference = referenceOf(first, second);
                if (reference == none) {
                    return;
                }
                e.add(minVar(reference), m - 1);
            }
        }
        e.compact();
        // The indices belong to the cached model solve. A presentation solve that wrote them would
        // send the next changed constant to the wrong equation. The index is the place the push
        // below fills.
        if (!presentation_) {
            c.equationIndex_[axisIndex()] = static_cast<std::uint32_t>(equations_.size());
        }
        equations_.push_back(e);
    }

    // Makes the system from nothing on each attempt, leaving out the constraints disabled so far,
    // so no value found with a dropped constraint survives.
    void build(const std::unordered_set<std::uint64_t>& disabled) {
        const std::size_t n = views_.size();
        equations_.clear();
        // At most two for each view and one for each constraint: made once, so a long list's
        // equations are not copied again at every doubling.
        equations_.reserve(2 * n + constraints_.size());
        // The root is fixed: its own frame (a window's content size).
        {
            // The root sits at 0 whatever its own origin, which makes all positions distances from
            // its top-left.
            Equation position;
            position.add(minVar(0), 1);
            equations_.push_back(position);
            Equation extent;
            extent.add(sizeVar(0), 1);
            extent.constant = frameSize(0);
            equations_.push_back(extent);
        }
        for (std::uint32_t i = 1; i < n; ++i) {
            // Such a view is described by its constraints alone, so its old frame puts no equation
            // in their way.
            if (!views_[i]->translatesAutoresizingMask_) {
                continue;
            }
            // The view takes the superview's size and position whatever its own frame says, so it
            // follows a superview that constraints resize.
            if (views_[i]->fillsSuperview_ && superIndex(i) != none) {
                Equation extent;
                extent.firstView = i;
                extent.add(sizeVar(i), 1);
                extent.add(sizeVar(superIndex(i)), -1);
                equations_.push_back(extent);
                Equation position;
                position.firstView = i;
                position.add(minVar(i), 1);
                position.add(minVar(superIndex(i)), -1);
                equations_.push_back(position);
                continue;
            }
            Equation extent;
            extent.firstView = i;
            extent.add(sizeVar(i), 1);
            extent.constant = frameSize(i);
            equations_.push_back(extent);
            equations_.push_back(keepPosition(i));
        }
        for (const LayoutConstraint* c : constraints_) {
            // Cleared on each attempt, or a constraint that is disabled or ignored this time would
            // keep an index from an earlier attempt.
            if (!presentation_) {
                c->equationIndex_[axisIndex()] = none;
            }
            if (disabled.count(c->serial()) == 0) {
                addConstraintEquation(*c);
            }
        }
        // Which equations each variable appears in.
        offsets_.assign(2 * n + 1, 0);
        for (const auto& e : equations_) {
            for (std::uint8_t t = 0; t < e.termCount; ++t) {
                ++offsets_[e.variables[t] + 1];
            }
        }
        // After the sums, the equations of variable v are uses_[offsets_[v]] up to but not
        // including uses_[offsets_[v + 1]]. Counts of 2, 0 and 3 give the offsets 0, 2, 2, 5.
        for (std::size_t v = 0; v < 2 * n; ++v) {
            offsets_[v + 1] += offsets_[v];
        }
        uses_.assign(offsets_.back(), 0);
        // A second copy of the starts moves forward as the lists fill, while offsets_ keeps the
        // boundaries.
        std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
        for (std::uint32_t k = 0; k < equations_.size(); ++k) {
            auto& e = equations_[k];
            e.unknowns = e.termCount;
            for (std::uint8_t t = 0; t < e.termCount; ++t) {
                uses_[fill[e.variables[t]]++] = k;
            }
        }
        known_.assign(2 * n, false);
        value_.assign(2 * n, 0);
        determiner_.assign(2 * n, byDefault);
    }

    // Records a value and what decided it, then counts down the equations that use the variable.
    // An equation may be queued at 1 and again at 0; its done flag settles that. A caller that
    // solved an equation for this variable marks that equation done first, so it is not queued to
    // check itself.
    void setKnown(std::uint32_t variable, double value, std::int64_t determiner) {
        known_[variable] = true;
        value_[variable] = value;
        determiner_[variable] = determiner;
        for (std::uint32_t k = offsets_[variable]; k < offsets_[variable + 1]; ++k) {
            auto& e = equations_[uses_[k]];
            if (--e.unknowns <= 1 && !e.done) {
                queue_.push_back(uses_[k]);
            }
        }
    }

    // Answers false when a conflict asks for a fresh start with a constraint disabled.
    bool propagate(std::unordered_set<std::uint64_t>& disabled) {
        queue_.clear();
        for (std::uint32_t k = 0; k < equations_.size(); ++k) {
            if (equations_[k].unknowns <= 1) {
                queue_.push_back(k);
            }
        }
        // The count lets the loop end as soon as everything is known and nothing is queued,
        // without a search through the flags.
        const std::size_t variableCount = known_.size();
        std::size_t knownCount = 0;
        for (;;) {
            while (!queue_.empty()) {
                const std::uint32_t k = queue_.back();
                queue_.pop_back();
                auto& e = equations_[k];
                if (e.done) {
                    continue;
                }
                if (e.unknowns == 1) {
                    // Take view.right = container.right - 20 with the container at 0 and 300 wide
                    // and the view at 10. The terms are view position and size with 1, container
                    // position and size with -1, and the constant is -20. The rest is -20 - 10 + 0
                    // + 300 = 270, which is the view's width.
                    double rest = e.constant;
                    std::uint8_t open = 0;
                    for (std::uint8_t t = 0; t < e.termCount; ++t) {
                        if (known_[e.variables[t]]) {
                            rest -= e.coefficients[t] * value_[e.variables[t]];
                        } else {
                            open = t;
                        }
                    }
                    e.done = true;
                    const double solved = rest / e.coefficients[open];
                    // An overflowing result is not stored: the equation is used up, and the
                    // variable stays open for unstall or another equation.
                    if (std::isfinite(solved)) {
                        setKnown(e.variables[open], solved, k);
                        ++knownCount;
                    }
                } else if (e.unknowns == 0) {
                    e.done = true;
                    // When resolveConflict answers true, this equation is the one that gives way.
                    // It has set nothing, so the work can go on without a restart.
                    if (!consistent(e) && !resolveConflict(k, disabled)) {
                        return false;
                    }
                }
            }
            if (knownCount == variableCount) {
                return true;
            }
            const std::size_t added = unstall();
            if (added == 0) {
                return true;  // nothing more can be known; unknowns keep their frames below
            }
            knownCount += added;
        }
    }

    // The tolerance is 0.000001 for constants up to 1 and grows with larger ones, to 0.0005 for a
    // constant of 500, so rounding in a long chain of additions is not taken for a conflict.
    bool consistent(const Equation& e) const {
        double sum = 0;
        for (std::uint8_t t = 0; t < e.termCount; ++t) {
            sum += e.coefficients[t] * value_[e.variables[t]];
        }
        return std::abs(sum - e.constant) <= 1e-6 * std::max(1.0, std::abs(e.constant));
    }

    // The later constraint wins. Answers false when a constraint was disabled (or a default
    // refused) and the axis must be solved again.
    bool resolveConflict(std::uint32_t k, std::unordered_set<std::uint64_t>& disabled) {
        // Stays set through the restarts, so a system that ever met a conflict is not reused by
        // resolveChanged.
        hadConflict_ = true;
        const Equation& e = equations_[k];
        for (std::uint8_t t = 0; t < e.termCount; ++t) {
            const auto variable = e.variables[t];
            // A default gives way before any constraint does. If a label took its text width of 60
            // and an equation then asks for 80, the text width is refused and the next attempt
            // lets the equation decide.
            if (determiner_[variable] == byDefault && !vetoed_[variable]) {
                vetoed_[variable] = true;
                return false;
            }
        }
        const Equation* loser = nullptr;
        const Equation* winner = nullptr;
        for (std::uint8_t t = 0; t < e.termCount; ++t) {
            const auto d = determiner_[e.variables[t]];
            if (d < 0) {
                continue;
            }
            const Equation& by = equations_[static_cast<std::size_t>(d)];
            // Looks at the equations that directly set this one's variables and picks the latest
            // constraint older than it. If constraint 9 fails and its variables came from 4 and 7,
            // then 7 is dropped; if they came from 4 and 12, then 4 is. A fixed frame has no
            // source and is not dropped.
            if (by.source != nullptr && by.serial() < e.serial() && (loser == nullptr || by.serial() > loser->serial())) {
                loser = &by;
            }
            if (winner == nullptr || by.serial() > winner->serial()) {
                winner = &by;
            }
        }
        if (loser != nullptr) {
            report(*loser, e);
            disabled.insert(loser->serial());
            return false;
        }
        if (e.source != nullptr) {
            // A fixed frame has the highest serial, so it is the winner whenever one of the terms
            // rests on it, and the trouble is then reported as a clash with a frame.
            if (winner != nullptr && winner->source != nullptr) {
                report(e, *winner);
            } else {
                reportOnce("fixed:" + std::to_string(e.serial()),
                           "kit: constraint conflicts with a fixed frame and is ignored: " + e.source->description());
            }
        }
        return true;
    }

    static void report(const Equation& loser, const Equation& winner) {
        // Ordered by serial so that a pair has one key and one line, whichever of the two was
        // found failing.
        const auto& a = loser.serial() < winner.serial() ? loser : winner;
        const auto& b = loser.serial() < winner.serial() ? winner : loser;
        const auto name = [](const Equation& e) {
            return e.source != nullptr ? e.source->description() : std::string("a fixed frame");
        };
        reportOnce("conflict:" + std::to_string(a.serial()) + ":" + std::to_string(b.serial()),
                   "kit: conflicting constraints, the later wins: " + name(a) + " | " + name(b));
    }

    // framePosition reads both values of the superview unchecked, so this has to hold before it is
    // called.
    bool superKnown(std::uint32_t view) const {
        const std::uint32_t parent = superIndex(view);
        return parent == none || (known_[minVar(parent)] && known_[sizeVar(parent)]);
    }

    // The rule of keepPosition solved for the position: a superview at 0 of height 200, y 30 and
    // height 50 give 200 - 30 - 50 = 120. If the view's size is still open, its old size stands
    // in.
    double framePosition(std::uint32_t view) const {
        const std::uint32_t parent = superIndex(view);
        if (parent == none) {
            return 0;
        }
        if (axis_ == Axis::vertical && !superFlipped(view)) {
            const double ownSize = known_[sizeVar(view)] ? value_[sizeVar(view)] : frameSize(view);
            return value_[minVar(parent)] + value_[sizeVar(parent)] - frameMin(view) - ownSize;
        }
        return value_[minVar(parent)] + frameMin(view);
    }

    std::optional<double> intrinsicSize(std::uint32_t view) {
        // The outer optional says whether the view was asked, the inner one whether it had a size
        // to give. Both axes share the answer, so a view is measured once per solve, and
        // solveChangedConstants later reads from it whether the measure mattered.
        auto& cached = intrinsic_[view];
        if (!cached) {
            cached = views_[view]->intrinsicContentSize();
        }
        if (!*cached) {
            return std::nullopt;
        }
        return axis_ == Axis::horizontal ? (*cached)->width : (*cached)->height;
    }

    // Sets what propagation could not reach; answers how many variables it set.
    std::size_t unstall() {
        // Tries four sources from the most to the least meaningful and stops after the first that
        // sets something. Propagation then runs again, so equations get to decide what they can
        // before a weaker guess is made.
        const auto n = static_cast<std::uint32_t>(views_.size());
        std::size_t added = 0;
        // 1. Text sizes.
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!known_[sizeVar(i)] && !vetoed_[sizeVar(i)]) {
                if (auto s = intrinsicSize(i)) {
                    setKnown(sizeVar(i), *s, byDefault);
                    ++added;
                }
            }
        }
        if (added > 0) {
            return added;
        }
        // 2. Old frames for what no open equation of the view's own decides.
        std::vector<bool> bound(known_.size(), false);
        // For a.left = b.left + 8 with both unknown, a's position is bound and b's is not. So b
        // keeps its old place and a follows 8 to its right, not the other way round.
        for (const auto& e : equations_) {
            if (e.done || e.unknowns < 2) {
                continue;
            }
            for (std::uint8_t t = 0; t < e.termCount; ++t) {
                if (e.variables[t] / 2 == e.firstView) {
                    bound[e.variables[t]] = true;
                }
            }
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!known_[sizeVar(i)] && !bound[sizeVar(i)] && !vetoed_[sizeVar(i)]) {
                setKnown(sizeVar(i), frameSize(i), byDefault);
                ++added;
            }
            // The views run from superview to subview, so a superview placed a moment ago already
            // lets its subviews be placed in the same sweep. The size comes first because
            // framePosition uses it in an unflipped superview.
            if (!known_[minVar(i)] && !bound[minVar(i)] && !vetoed_[minVar(i)] && superKnown(i)) {
                setKnown(minVar(i), framePosition(i), byDefault);
                ++added;
            }
        }
        if (added > 0) {
            return added;
        }
        // 3. Views that wait on each other keep their frames.
        if (auto cycle = findCycle(); !cycle.empty()) {
            bool placeable = true;
            std::unordered_set<std::uint32_t> members(cycle.begin(), cycle.end());
            // All the views must be placeable, because the loop below places them together.
            for (auto view : cycle) {
                placeable = placeable && superKnown(view);
            }
            if (placeable) {
                std::string key = "cycle";
                std::string names;
                // Closes the equations that lie wholly within the cycle. Left open, they would be
                // checked against the kept frames and reported again as conflicts. Their serials
                // form the key, so the same loop is reported once.
                for (auto& e : equations_) {
                    if (e.done || e.source == nullptr || members.count(e.firstView) == 0) {
                        continue;
                    }
                    bool inside = true;
                    for (std::uint8_t t = 0; t < e.termCount; ++t) {
                        const auto v = e.variables[t];
                        inside = inside && (known_[v] || members.count(v / 2) > 0);
                    }
                    if (inside) {
                        e.done = true;
                        key += ":" + std::to_string(e.serial());
                        names += (names.empty() ? "" : " | ") + e.source->description();
                    }
                }
                for (auto view : cycle) {
                    if (!known_[sizeVar(view)]) {
                        // Marked as fixed and not as a default, so that a later conflict cannot
                        // veto the value and bring the cycle back.
                        setKnown(sizeVar(view), frameSize(view), byFixedFrame);
                        ++added;
                    }
                    if (!known_[minVar(view)]) {
                        setKnown(minVar(view), framePosition(view), byFixedFrame);
                        ++added;
                    }
                }
                reportOnce(key, "kit: constraint cycle, its views keep their frames: " + names);
                return added;
            }
        }
        // 4. The first view (superviews first) with anything open keeps its frame there.
        for (std::uint32_t i = 0; i < n; ++i) {
            if (known_[minVar(i)] && known_[sizeVar(i)]) {
                continue;
            }
            // Sets a single variable and returns, so that as little as possible comes from old
            // frames. The size goes first, as subviews cannot be placed until their superview's
            // size is known.
            if (!known_[sizeVar(i)]) {
                setKnown(sizeVar(i), frameSize(i), byDefault);
                return 1;
            }
            if (superKnown(i)) {
                setKnown(minVar(i), framePosition(i), byDefault);
                return 1;
            }
        }
        return 0;
    }

    // A loop of views, each the first item of an open equation naming the next.
    std::vector<std::uint32_t> findCycle() const {
        // An edge leads from an equation's first view to each other view whose variable is still
        // unknown there. The depth-first search keeps its own stack, so a long chain of views does
        // not use up the call stack.
        const auto n = static_cast<std::uint32_t>(views_.size());
        std::vector<std::vector<std::uint32_t>> edges(n);
        for (const auto& e : equations_) {
            if (e.done || e.unknowns < 2 || e.source == nullptr) {
                continue;
            }
            for (std::uint8_t t = 0; t < e.termCount; ++t) {
                const auto v = e.variables[t];
                if (!known_[v] && v / 2 != e.firstView) {
                    edges[e.firstView].push_back(v / 2);
                }
            }
        }
        std::vector<int> state(n, 0);  // 0 new, 1 on the path, 2 finished
        std::vector<std::uint32_t> path;
        for (std::uint32_t start = 0; start < n; ++start) {
            if (state[start] != 0 || edges[start].empty()) {
                continue;
            }
            std::vector<std::pair<std::uint32_t, std::size_t>> stack{{start, 0}};
            state[start] = 1;
            path.assign(1, start);
            while (!stack.empty()) {
                auto& [view, next] = stack.back();
                if (next < edges[view].size()) {
                    // The step to the next edge is taken before anything is pushed: view and next
                    // refer into the stack, and emplace_back may move its storage.
                    const auto to = edges[view][next++];
                    if (state[to] == 1) {
                        // The path may lead into the loop before it closes, and that part is cut
                        // off: a path 0, 3, 5 with an edge from 5 to 3 gives 3, 5.
                        const auto from = std::find(path.begin(), path.end(), to);
                        return {from, path.end()};
                    }
                    if (state[to] == 0) {
                        state[to] = 1;
                        stack.emplace_back(to, 0);
                        path.push_back(to);
                    }
                } else {
                    state[view] = 2;
                    stack.pop_back();
                    path.pop_back();
                }
            }
        }
        return {};
    }

    Axis axis_;
    const std::vector<View*>& views_;
    const std::vector<const LayoutConstraint*>& constraints_;
    std::vector<std::optional<std::optional<Size>>>& intrinsic_;
    bool presentation_;
    std::vector<Equation> equations_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> uses_;
    std::vector<bool> known_;
    std::vector<double> value_;
    // For each known variable the index of the equation that set it, or one of the two negative
    // marks. Conflicts and partial solves trace values back through it.
    std::vector<std::int64_t> determiner_;
    // Variables that may not take a default any more in the first steps of unstall; kept across
    // the restarts of one run.
    std::vector<bool> vetoed_;
    std::vector<std::uint32_t> queue_;
    bool hadConflict_ = false;
    std::vector<std::uint8_t> inComponent_;
    std::vector<std::uint8_t> equationInComponent_;
};

// The last full solve of a tree, kept on its root until anything but a constant changes.
struct LayoutCache {
    // Equals solveStamp_ in the constraints this solve included, which is how a later change is
    // recognised as belonging to this system.
    std::uint64_t stamp = 0;
    // A view's place here is its index in both solvers, with the root at 0.
    std::vector<View*> views;
    std::vector<const LayoutConstraint*> constraints;
    std::vector<std::optional<std::optional<Size>>> intrinsic;
    // The solvers refer to the vectors above, so a cache must stay where it was made; solve
    // creates it on the heap and passes on just the pointer.
    std::unique_ptr<AxisSolver> horizontal;
    std::unique_ptr<AxisSolver> vertical;
};

namespace {

// Starts at 1 because 0 in a constraint means that no full solve has included it.
std::uint64_t nextSolveStamp = 1;
std::uint64_t partialSolveCount = 0;

}  // namespace

// Numbers the tree with superviews ahead of their subviews, an order unstall relies on. The caller
// raises layoutGeneration first, or views left over from the last numbering would still pass as
// members.
void LayoutEngine::collect(View& view, std::vector<View*>& views) {
    view.layoutGeneration_ = layoutGeneration;
    view.layoutIndex_ = static_cast<std::uint32_t>(views.size());
    views.push_back(&view);
    for (auto& subview : view.subviews_) {
        collect(*subview, views);
    }
}

std::uint64_t LayoutEngine::partialSolves() {
    return partialSolveCount;
}

// Also 0 for a lone root without constraints, since solve returns before it keeps a cache for it.
std::size_t LayoutEngine::solvedViewCount(const View& root) {
    return root.layoutCache_ ? root.layoutCache_->views.size() : 0;
}

void LayoutEngine::solvePresentation(View& root) {
    solve(root, true);
}

// Writes one view's frame from the solved values. The index must not be 0, because the superview
// is read without a check, and the superview's layoutIndex_ must belong to this cache.
void LayoutEngine::writeFrame(const LayoutCache& cache, std::uint32_t i, bool presentation) {
    View* view = cache.views[i];
    if (view->translatesAutoresizingMask_ && !view->fillsSuperview_) {
        return;  // its frame is what it was given, to the last bit
    }
    const std::uint32_t parent = view->superview_->layoutIndex_;
    const AxisSolver& h = *cache.horizontal;
    const AxisSolver& v = *cache.vertical;
    Rect frame;
    frame.origin.x = h.value(2 * i) - h.value(2 * parent);
    frame.size.width = h.value(2 * i + 1);
    frame.size.height = v.value(2 * i + 1);
    const double fromTop = v.value(2 * i) - v.value(2 * parent);
    // In an unflipped superview of height 200, a view 120 from the top and 50 high gets y = 200 -
    // 120 - 50 = 30.
    frame.origin.y = view->superview_->isFlipped() ? fromTop : v.value(2 * parent + 1) - fromTop - frame.size.height;
    if (view->superview_->placesSubviewsAtOrigin_) {
        frame.origin = {0, 0};  // a document takes only its size from constraints
    }
    // A presentation frame that is not finite is passed over quietly; the view then shows the
    // model frame that solve copied in beforehand.
    if (presentation) {
        if (frame.isFinite()) {
            view->presentationFrame_ = frame;
        }
        return;
    }
    if (!frame.isFinite()) {
        reportOnce("nonfinite:" + std::to_string(reinterpret_cast<std::uintptr_t>(view)),
                   "kit: layout produced a frame that is not finite; the view keeps its frame");
        return;
    }
    if (frame != view->frame_) {
        view->needsDisplay_ = true;
    }
    view->frame_ = frame;
}

// Solves the whole tree from its current frames and constraints. For the model it writes the
// frames and keeps the system on the root; for the presentation it takes the eased constants and
// leaves stamps and cache as they were.
void LayoutEngine::solve(View& root, bool presentation) {
    ++layoutGeneration;
    auto cache = std::make_shared<LayoutCache>();
    std::vector<View*>& views = cache->views;
    collect(root, views);
    // A constant width or height on the root (a window's content view: the content size) is
    // its size.
    {
        // Done before the solvers run, because build takes the root's size from its frame as
        // fixed, and a constraint with another value would lose to it.
        for (const auto& c : root.constraints_) {
            if (c->firstItem() == &root && !c->hasSecondItem()) {
                if (c->firstAttribute() == LayoutAttribute::width) root.frame_.size.width = c->constant();
                if (c->firstAttribute() == LayoutAttribute::height) root.frame_.size.height = c->constant();
            }
        }
    }
    std::vector<const LayoutConstraint*>& constraints = cache->constraints;
    for (View* view : views) {
        for (const auto& c : view->constraints_) {
            const View* first = c->firstItem();
            const View* second = c->secondItem();
            // Constraints with an item that is gone or outside this tree are left out, so the
            // solver finds an index for each item. The next test asks hasSecondItem and not just
            // for null: a constraint whose second view has died must not turn into a lone
            // constant.
            if (first == nullptr || first->layoutGeneration_ != layoutGeneration) continue;
            if (c->hasSecondItem() && (second == nullptr || second->layoutGeneration_ != layoutGeneration)) continue;
            constraints.push_back(c.get());
        }
    }
    if (presentation) {
        // Every view starts from its model frame, so those that writeFrame skips still have a
        // presentation frame.
        for (View* view : views) {
            view->presentationFrame_ = view->frame_;
        }
    } else {
        // Dropped before the early return below, so a tree that has lost its constraints does not
        // keep a system that names them.
        root.layoutCache_.reset();
    }
    if (constraints.empty() && views.size() == 1) {
        return;
    }
    // Views are walked in tree order, so without this the order of the equations would depend on
    // where each constraint is stored and not on when it was added.
    sortBySerial(constraints);
    if (!presentation) {
        cache->stamp = nextSolveStamp++;
        for (const LayoutConstraint* c : constraints) {
            c->solveStamp_ = cache->stamp;
        }
    }
    cache->intrinsic.resize(views.size());
    cache->horizontal = std::make_unique<AxisSolver>(Axis::horizontal, views, constraints, cache->intrinsic, presentation);
    cache->vertical = std::make_unique<AxisSolver>(Axis::vertical, views, constraints, cache->intrinsic, presentation);
    cache->horizontal->run();
    cache->vertical->run();
    for (std::uint32_t i = 1; i < views.size(); ++i) {
        writeFrame(*cache, i, presentation);
    }
    if (!presentation) {
        root.layoutCache_ = std::move(cache);
    }
}

// Tries to bring the frames up to date without a full solve. An answer of false means that solve
// must run; no frame has been written by then.
bool LayoutEngine::solveChangedConstants(View& root) {
    const auto& cache = root.layoutCache_;
    if (root.layoutStructureChanged_ || !cache || cache->views.empty() || cache->views.front() != &root) {
        return false;
    }
    // A view whose intrinsic size the last solve never asked for (its constraints or frame decide
    // its size) or that measures as it did then leaves every frame as it is.
    for (const View* view : root.changedIntrinsic_) {
        // The index may come from another numbering, so it counts only if the cache holds this
        // very view at that place.
        const std::uint32_t i = view->layoutIndex_;
        if (i >= cache->views.size() || cache->views[i] != view) {
            return false;
        }
        const auto& used = cache->intrinsic[i];
        if (used && *used != view->intrinsicContentSize()) {
            return false;
        }
    }
    // The intrinsic changes have turned out to make no difference, and no constant changed, so the
    // frames already stand.
    if (root.changedConstants_.empty()) {
        return true;
    }
    for (const LayoutConstraint* c : root.changedConstants_) {
        if (c->solveStamp_ != cache->stamp) {
            return false;
        }
        if (c->firstItem() == &root && !c->hasSecondItem()) {
            return false;  // the content size: a fixed frame
        }
    }
    std::vector<std::uint32_t> touched;
    // Both axes are solved before any frame is written. If the second fails, the first already
    // holds new values, but the full solve that follows replaces the whole cache.
    if (!cache->horizontal->resolveChanged(root.changedConstants_, cache->stamp, touched) ||
        !cache->vertical->resolveChanged(root.changedConstants_, cache->stamp, touched)) {
        return false;
    }
    // Frames are relative to the superview, so the subviews of a moved view are written too.
    ++layoutGeneration;
    // Another solve may have renumbered these views, and writeFrame looks up the superview by its
    // index, so the cache's own numbering is put back first.
    for (std::uint32_t i = 0; i < cache->views.size(); ++i) {
        cache->views[i]->layoutGeneration_ = layoutGeneration;
        cache->views[i]->layoutIndex_ = i;
    }
    std::vector<std::uint8_t> written(cache->views.size(), 0);
    const auto write = [&](std::uint32_t i) {
        if (i != 0 && !written[i]) {
            written[i] = 1;
            writeFrame(*cache, i, false);
        }
    };
    // Direct subviews are enough: a deeper view's distance from its superview changes only when
    // one of the two was itself touched. The written flags absorb views listed twice.
    for (const std::uint32_t i : touched) {
        write(i);
        for (const auto& subview : cache->views[i]->subviews_) {
            write(subview->layoutIndex_);
        }
    }
    ++partialSolveCount;
    return true;
}

// Runs passes until the root is no longer marked, telling the view controllers after each one.
// Changes they make in viewDidLayout are picked up by the next pass.
void LayoutEngine::layout(View& root) {
    // A call from within a callback returns at once; the mark it wanted served is seen by the loop
    // already running.
    if (root.inLayout_) {
        return;
    }
    // A callback may let go of the last other reference to the root, which is still used after the
    // loop.
    const auto keepAlive = root.weak_from_this().lock();
    root.inLayout_ = true;
    int passes = 0;
    while (root.needsLayout_) {
        if (passes == maximumPasses) {
            debugLine("kit: layout kept marking itself; stopped after 8 passes");
            break;
        }
        // Cleared before the solve and the callbacks, so that a mark set by either leads to
        // another pass instead of being wiped out.
        root.needsLayout_ = false;
        if (!solveChangedConstants(root)) {
            solve(root, false);
        }
        // The records of what changed are emptied after the solve has used them and before the
        // callbacks run, so that changes made there are kept for the next pass.
        root.layoutStructureChanged_ = false;
        root.changedConstants_.clear();
        root.changedIntrinsic_.clear();
        ++passes;
        // Gathered with strong references before any is called, because a callback may change the
        // tree or destroy views that the cache names by plain pointer.
        std::vector<std::shared_ptr<ViewController>> controllers;
        for (View* view : root.layoutCache_ ? root.layoutCache_->views : std::vector<View*>{&root}) {
            if (auto controller = view->viewController_.lock()) {
                controllers.push_back(std::move(controller));
            }
        }
        for (auto& controller : controllers) {
            controller->viewDidLayout();
        }
    }
    // Matters after the loop was cut short: the tree then rests until something marks it again.
    root.needsLayout_ = false;
    root.inLayout_ = false;
}

}  // namespace kit::detail
