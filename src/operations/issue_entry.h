// Issue entry: the entry menu and the game and preview batches.
#pragma once

#include <cstdint>

#include "archive/nomi.h"
#include "archive/records.h"

void MENUGIORNALE();
void INSERISCIDATI(PGAME& head);
void NUOVO(std::int32_t count, std::int32_t added, NOMI month, NOMI year, PGAME& link);
void INSERISCIPREV(PPREV& head);
void NUOVA(std::int32_t count, std::int32_t added, NOMI month, NOMI year, PPREV& link);
