// Package jmespath: lexer, parser and evaluator of JMESPath expressions over JSON values.
#pragma once
