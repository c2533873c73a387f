// The token ring of the benchmarks as a model program, three levels deep (or flat with the
// operand "flat"); the first number operand is the number of stations (default 50).
#include <string>

#include "operands.hpp"
#include "qun.hpp"
#include "rings.hpp"

Compound* Compound::Create(int argc, char** argv) {
  const long n = model_args::operandOr(model_args::numberOperands(argc, argv), 0, 50);
  for (const std::string& word : model_args::operands(argc, argv))
    if (word == "flat") return new rings::FlatRing(static_cast<int>(n));
  return new rings::TreeRing(static_cast<int>(n));
}
