// Memory put aside at start-up for the ending of a run that ran out of memory, private to the
// engine: released when an allocation fails, so that the summary, the header and the closing
// of the files find what little memory they need.
#ifndef QUN_INTERNAL_ENDING_RESERVE_HPP
#define QUN_INTERNAL_ENDING_RESERVE_HPP

namespace explore {

// Puts the reserve aside (once; later calls do nothing). False when even that failed.
bool reserveEndingMemory();
// Gives the reserve back; does nothing when it is gone already.
void releaseEndingMemory();

}  // namespace explore

#endif
