// Search by title and the record displays, which modification and deletion use too.
#pragma once

#include "archive/nomi.h"
#include "archive/records.h"

void MENURICERCA(PGAME games, PPREV previews);
void STAMPA(PGAME game);
void STAMPAPREV(PPREV preview);
