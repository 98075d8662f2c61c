// What every link store must do the same way, played on either backend.
#pragma once

#include "service/storage/LinkStore.h"

// A batch with turns (parts of 10) while another writer always waits: after each part the store
// commits and gives way, and the other writer, storing the same addresses meanwhile, gets the codes
// that the parts before stored, and the rest of the batch gets the other writer's codes. With
// nobody waiting the batch never gives way. Store must be empty.
void BatchGivesWayBetweenParts(TLinkStore& Store);
