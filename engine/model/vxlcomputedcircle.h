// Computed columns that read one another in a circle: none of them has a
// value, since each read would ask for the next without end.
#pragma once

#include <vector>

namespace vxl {

class TVXLColumn;
class TVXLColumns;

// A circle of computed columns of Columns that read one another (one that
// reads itself is a circle of one), in the order they read each other;
// empty when there is none. Needs the references that the columns' Compile
// finds.
std::vector<TVXLColumn*> FindComputedCircle(const TVXLColumns& Columns);

}  // namespace vxl
