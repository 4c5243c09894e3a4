/*
 * Declares high() without including low.h, so its includers do not get low() through it.
 */
#pragma once
int high();
