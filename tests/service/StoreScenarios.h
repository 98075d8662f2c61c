// What every link store must do the same way, played on either backend.
#pragma once

#include "service/storage/LinkStore.h"

// A batch with turns (parts of 10) while another writer always waits: after each part the store
// commits and gives way, and the other writer, storing the same addresses meanwhile, gets the codes
// that the parts before stored, and the rest of the batch gets the other writer's codes. With
// nobody waiting the batch never gives way. Store must be empty. The other writer stores through
// OtherWriter when given (another instance on the same database, as another process would), else
// through Store.
void BatchGivesWayBetweenParts(TLinkStore& Store, TLinkStore* OtherWriter = nullptr);

// A long batch (parts of 10, nobody waiting) whose parts are new but for one address stored before,
// the last in the order of SHA-256 digests (the order the PostgreSQL store works in, where the
// parts before it tempt the store to insert the rest without reading first): that address keeps
// its code, the rest are created. Store must not hold these addresses.
void StoredAddressLateInALongBatchKeepsItsCode(TLinkStore& Store);
