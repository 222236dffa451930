// The order layer of a table's driver work area (the drivers' OrderSet), attached when a
// connection first opens or creates an index bag on it.
#pragma once

namespace orva {

namespace rdd {
class WorkArea;
class OrderSet;
}  // namespace rdd

// The work area's order set, or null when it has none (and `attach` is false or the work
// area is not a DBF one).
rdd::OrderSet* orva_OrderSet(rdd::WorkArea* wa, bool attach);

}  // namespace orva
