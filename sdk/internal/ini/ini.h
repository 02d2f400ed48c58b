// Package ini: lexer, parser and visitor of the shared INI credential and configuration files.
#pragma once
