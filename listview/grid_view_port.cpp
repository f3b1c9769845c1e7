/*
 * Holds the single installed view in an atomic pointer, null until one is set.
 */
#include "listview/grid_view_port.h"

#include <atomic>

namespace tivora {

namespace {
std::atomic<GridViewPort*> gView{nullptr};
}  // namespace

void installGridView(GridViewPort* view) { gView.store(view); }
GridViewPort* gridView() { return gView.load(); }

}  // namespace tivora
