// Package universal: one client that calls any control-plane action by service, version and action name.
#pragma once
