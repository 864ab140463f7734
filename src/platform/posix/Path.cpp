/*
 * Turns a program argument into a path string, null becoming empty.
 */
#include "platform/Path.hpp"

namespace ravelkin::platform {

std::string pathFromArgument(const char* argument) {
  return argument == nullptr ? std::string() : std::string(argument);
}

}  // namespace ravelkin::platform
