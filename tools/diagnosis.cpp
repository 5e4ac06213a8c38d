#include "diagnosis.hpp"

namespace tools {

std::vector<Finding> diagnose(const Model &) { return {}; }

}  // namespace tools
