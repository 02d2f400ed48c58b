// Package shareddefaults: default paths of the shared credential, configuration and endpoint files under HOME.
#pragma once
