#include "view.hpp"
