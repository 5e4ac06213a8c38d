#include "terminal.hpp"
