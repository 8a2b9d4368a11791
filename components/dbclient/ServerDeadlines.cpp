/*
 * Reads the three waiting limits from the product's settings in milliseconds, giving for each its
 * default and the lowest and highest value it may take.
 */
#include "components/dbclient/ServerDeadlines.h"

#include "productpaths/ProductDuration.h"

namespace mav::dbclient {

ServerDeadlines ReadServerDeadlines() {
  using mav::storage::ProductMilliseconds;
  ServerDeadlines deadlines;
  deadlines.read = ProductMilliseconds(u"DatabaseReadTimeout", 2000, 50, 600000);
  deadlines.write = ProductMilliseconds(u"DatabaseWriteTimeout", 5000, 50, 600000);
  deadlines.staleLimit = ProductMilliseconds(u"DatabaseStaleLimit", 600000, 50, 86400000);
  return deadlines;
}

}  // namespace mav::dbclient
