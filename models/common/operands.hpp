// Shared by the example models: reads their settings from the command line, skipping options
// and the word after an option that takes an argument, the way the engine's own option parser
// reads them.
#ifndef MODEL_OPERANDS_HPP
#define MODEL_OPERANDS_HPP

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace model_args {

// A long option name (without the dashes) that the engine's parser would take as an option
// whose argument is the next word: an exact name, or an unambiguous prefix of one.
inline bool takesArgument(const char* name) {
  static const char* const kLong[] = {
      "execute", "explore", "realtime", "random", "quiet", "trace",
      "dfs", "bfs", "interactive", "opt1", "opt2", "disable-output",
      "output", "limit", "help", "simout", "seed", "time-step"};
  static const char* const kWithArgument[] = {"output", "limit", "simout", "seed",
                                              "time-step"};
  const std::size_t len = std::strlen(name);
  const char* match = nullptr;
  int matches = 0;
  for (const char* option : kLong) {
    if (std::strcmp(option, name) == 0) {
      match = option;
      matches = 1;
      break;
    }
    if (len > 0 && std::strncmp(option, name, len) == 0) {
      match = option;
      ++matches;
    }
  }
  if (matches != 1) return false;
  for (const char* option : kWithArgument)
    if (std::strcmp(option, match) == 0) return true;
  return false;
}

inline std::vector<std::string> operands(int argc, char** argv) {
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (!optionsEnded && word[0] == '-' && word[1] != '\0') {
      if (std::strcmp(word, "--") == 0) {
        optionsEnded = true;
      } else if (word[1] != '-') {
        // -o -l -s -r -t take an argument, joined to the letter or as the next word.
        if (std::strchr("olsrt", word[1]) != nullptr && word[2] == '\0') ++i;
      } else if (std::strchr(word, '=') == nullptr && takesArgument(word + 2)) {
        ++i;
      }
      continue;
    }
    words.push_back(word);
  }
  return words;
}

// The operands that are whole decimal numbers, in order.
inline std::vector<long> numberOperands(int argc, char** argv) {
  std::vector<long> numbers;
  for (const std::string& word : operands(argc, argv)) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (end != word.c_str() && *end == '\0' && errno == 0) numbers.push_back(value);
  }
  return numbers;
}

// The operand at position index, or fallback when there are fewer operands.
inline long operandOr(const std::vector<long>& numbers, std::size_t index, long fallback) {
  return index < numbers.size() ? numbers[index] : fallback;
}

}  // namespace model_args

#endif
