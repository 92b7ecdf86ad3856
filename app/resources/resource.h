/* Command and control ids, shared by the resource script and the C++ code. */
#pragma once

/* Menu "MenuPrincipal": commands of the main window. */
#define CM_DEMARRAGE 100 /* "&Demarrage": transfer dialog, then the run */
#define CM_QUITTER 101   /* "&Quitter" */
#define CM_APROPOS 140   /* "&A propos de ..." */

/* Dialog "DefTransfert". OK (1), Cancel (2) and Help (9) are the system ids. */
#define IDC_AIDE 9
#define IDC_SOURCE 100            /* source CLIENTS.DAT path */
#define IDC_CIBLE 101             /* target PATIENTS.DBF / PATIENTS.TXT path */
#define IDC_FORMAT 106            /* group box of the two formats */
#define IDC_FORMAT_DBF 107        /* "DBF (Kalvor Windows)" */
#define IDC_FORMAT_VEXA 108       /* "VEXA (Kalvor Gestion)" */
#define IDC_PARCOURIR_DEPART 109  /* "..." beside the source */
#define IDC_PARCOURIR_ARRIVEE 110 /* "..." beside the target */
#define IDC_ANALYSER 111          /* "Analyser": the analysis instead of the run */

/* Dialog "ResultatAnalyse": the analysis's text. Close is IDCANCEL (2). */
#define IDC_ANALYSE_TEXTE 300     /* read-only multi-line text */
#define IDC_ENREGISTRER 301       /* "Enregistrer...": saves the text as a file */

/* Progress panel of the main window during a run. */
#define IDC_PANNEAU_TITRE 200      /* "Transfert en cours", then the outcome */
#define IDC_PANNEAU_SOURCE 201     /* source path */
#define IDC_PANNEAU_CIBLE 202      /* target path */
#define IDC_PANNEAU_PATIENTS 203   /* patients done / in the file */
#define IDC_PANNEAU_IMAGES 204     /* pictures converted and failed */
#define IDC_PANNEAU_PROGRES 205    /* progress bar */
#define IDC_PANNEAU_TEMPS 206      /* elapsed time and time left */
#define IDC_ARRETER 207            /* "Arrêter": stops the run safely */
