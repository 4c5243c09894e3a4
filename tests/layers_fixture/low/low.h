/*
 * Declares low() alone; low_extra() has no declaration here.
 */
#pragma once
int low();
